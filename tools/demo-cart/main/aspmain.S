# The demo's audio microcode: the mixer of the microcode translator's tests with one more
# command, TONE, so the game makes sound without sample data. Commands are 8 bytes,
# word0 = op << 24 | ..., through a jump table in the data image at DMEM 0x000:
#   0 END                                         break
#   1 LOAD  len << 12 | dmem,  rdram              DMA len bytes into DMEM
#   2 SAVE  len << 12 | dmem,  rdram              DMA len bytes out to RDRAM
#   3 CLEAR len << 12 | dmem                      zero len bytes
#   4 MIX   blocks << 16 | gain, in << 16 | out   out = sat(out + in * gain), blocks x 8 samples
#   5 TONE  blocks << 16 | amp,  out << 16 | k    out = sat(out + (bit k of i ? -amp : amp)),
#                                                 i the sample's index from the command's start
# Every output sample is an integer function of the commands. Linked with -Ttext=0x04001080
# -Tdata=0x04000000.
        .include "rsp.inc"
        .set    noreorder
        .set    noat
        .set    nomacro

        .data
jump_table:
        .word   cmd_end, cmd_load, cmd_save, cmd_clear, cmd_mix, cmd_tone
        .org    0x20                    # LQV takes the DMEM offsets below as numbers
lane_index:
        .half   0, 1, 2, 3, 4, 5, 6, 7
        .org    0x30
lane_step:
        .half   8, 8, 8, 8, 8, 8, 8, 8

        .text
        .globl  start
start:
        ctc2    $0, $0                  # VCO = 0: VADD adds no carry
        lw      $1, 0xFF0($0)           # task data_ptr: the command list
        lw      $2, 0xFF4($0)           # task data_size
        addiu   $3, $0, 0x100           # into the command buffer
        or      $4, $1, $0
        jal     dma_read
        addiu   $5, $2, -1              # delay slot: the length register holds len - 1
        addiu   $20, $0, 0x100          # command pointer

next:
        lw      $21, 0($20)             # word0
        lw      $22, 4($20)             # word1
        srl     $12, $21, 24
        sll     $12, $12, 2
        lw      $13, %lo(jump_table)($12)
        jr      $13
        addiu   $20, $20, 8             # delay slot: step to the next command

cmd_end:
        break

cmd_load:
        andi    $3, $21, 0xFFF
        srl     $5, $21, 12
        andi    $5, $5, 0xFFF
        or      $4, $22, $0
        jal     dma_read
        addiu   $5, $5, -1
        j       next
        nop

cmd_save:
        andi    $3, $21, 0xFFF
        srl     $5, $21, 12
        andi    $5, $5, 0xFFF
        or      $4, $22, $0
        jal     dma_write
        addiu   $5, $5, -1
        j       next
        nop

cmd_clear:
        andi    $3, $21, 0xFFF
        srl     $5, $21, 12
        andi    $5, $5, 0xFFF
        vxor    0, 0, 0
1:      sqv     0, 0, 0, 3
        addiu   $5, $5, -16
        bgtz    $5, 1b
        addiu   $3, $3, 16              # delay slot
        j       next
        nop

cmd_mix:
        andi    $9, $21, 0xFFFF         # gain, S1.15
        mtc2e   9, 31, 0                # v31 lane 0 = gain
        srl     $8, $21, 16
        andi    $8, $8, 0xFF            # blocks of 8 samples
        srl     $4, $22, 16             # in
        andi    $5, $22, 0xFFFF         # out
2:      lqv     1, 0, 0, 4              # v1 = 8 input samples
        lqv     2, 0, 0, 5              # v2 = 8 output samples
        vmulf   3, 1, 31, 8             # v3 = v1 * gain, lane 0 broadcast
        vadd    2, 2, 3                 # saturating add
        sqv     2, 0, 0, 5
        addiu   $8, $8, -1
        addiu   $4, $4, 16
        bgtz    $8, 2b
        addiu   $5, $5, 16              # delay slot
        j       next
        nop

cmd_tone:
        andi    $9, $21, 0xFFFF         # amplitude
        mtc2e   9, 30, 0                # v30 lane 0 = amplitude
        srl     $8, $21, 16
        andi    $8, $8, 0xFF            # blocks of 8 samples
        srl     $5, $22, 16             # out
        andi    $10, $22, 0xF           # k
        addiu   $11, $0, 1
        sllv    $11, $11, $10
        mtc2e   11, 29, 0               # v29 lane 0 = 1 << k
        lqv     12, 0, 0x20, 0          # v12 = each lane's sample index (lane_index)
        lqv     28, 0, 0x30, 0          # v28 = 8 in every lane (lane_step)
        vxor    27, 27, 27              # v27 = 0
        vadd    25, 27, 30, 8           # v25 = +amplitude in every lane
        vsub    26, 27, 30, 8           # v26 = -amplitude in every lane
5:      lqv     2, 0, 0, 5              # v2 = 8 output samples
        vand    14, 12, 29, 8           # v14 = index & (1 << k)
        vge     15, 14, 29, 8           # VCC: the bit is set
        vmrg    16, 26, 25              # v16 = VCC ? -amplitude : +amplitude
        vadd    2, 2, 16                # saturating add into the mix
        sqv     2, 0, 0, 5
        vadd    12, 12, 28              # the next 8 indices
        addiu   $8, $8, -1
        bgtz    $8, 5b
        addiu   $5, $5, 16              # delay slot
        j       next
        nop

# DMA helpers: $3 DMEM address, $4 RDRAM address, $5 length - 1. They wait until the engine is
# idle, as a microcode must on the console.
dma_read:
        mtc0    $3, $0
        mtc0    $4, $1
        mtc0    $5, $2
3:      mfc0    $6, $6
        bne     $6, $0, 3b
        nop
        jr      $31
        nop

dma_write:
        mtc0    $3, $0
        mtc0    $4, $1
        mtc0    $5, $3
4:      mfc0    $6, $6
        bne     $6, $0, 4b
        nop
        jr      $31
        nop
