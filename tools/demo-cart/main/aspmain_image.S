/* The audio microcode's text and data images, assembled and linked for the RSP by the build,
 * kept in the main image's read-only data where the audio task names them. */
    .section .rodata.asp_text, "a", @progbits
    .balign 16
    .globl asp_text
    .type asp_text, @object
asp_text:
    .incbin "aspmain.text.bin"
    .globl asp_text_end
asp_text_end:
    .size asp_text, . - asp_text

    .section .rodata.asp_data, "a", @progbits
    .balign 16
    .globl asp_data
    .type asp_data, @object
asp_data:
    .incbin "aspmain.data.bin"
    .globl asp_data_end
asp_data_end:
    .size asp_data, . - asp_data
