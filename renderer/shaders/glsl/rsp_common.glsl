// Matrices arrive as 16 floats, four rows of four, for row vectors multiplied on the left. Loaded
// as a column-major mat4 they come out transposed, so `m * v` is the row vector v times the matrix.
mat4 loadMatrix(uint base) {
    return mat4(MATRIX_SOURCE[base + 0u], MATRIX_SOURCE[base + 1u], MATRIX_SOURCE[base + 2u], MATRIX_SOURCE[base + 3u],
                MATRIX_SOURCE[base + 4u], MATRIX_SOURCE[base + 5u], MATRIX_SOURCE[base + 6u], MATRIX_SOURCE[base + 7u],
                MATRIX_SOURCE[base + 8u], MATRIX_SOURCE[base + 9u], MATRIX_SOURCE[base + 10u], MATRIX_SOURCE[base + 11u],
                MATRIX_SOURCE[base + 12u], MATRIX_SOURCE[base + 13u], MATRIX_SOURCE[base + 14u], MATRIX_SOURCE[base + 15u]);
}
