# Functions of the synthetic game and of its test mods. Each appends one marker byte to the
# trace in guest RAM (a word count at 0x80400000, the bytes after it) and returns; each is eight
# words long, so the tests find function k at byte 32 * k. The order here is the tests' table.
        .set noreorder
        .set noat
        .text

        .macro trace marker
        lui     $t0, 0x8040
        lw      $t1, 0($t0)
        addu    $t2, $t0, $t1
        addiu   $t3, $zero, \marker
        sb      $t3, 4($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0($t0)
        .endm

        .globl  trace_functions
trace_functions:
        trace   0x46    # 0 'F': the hooked base function
        trace   0x47    # 1 'G': the replaced base function
        trace   0x41    # 2 'A': mod A at entry
        trace   0x61    # 3 'a': mod A at return
        trace   0x42    # 4 'B': mod B at entry
        trace   0x62    # 5 'b': mod B at return
        trace   0x52    # 6 'R': the replacement
        trace   0x45    # 7 'E': an event callback
