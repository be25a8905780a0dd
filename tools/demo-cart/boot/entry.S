/* The cartridge's entry: the start thread arrives with a zero context, so the boot stack is set
 * before anything else, then the boot BSS is cleared and the boot loader runs. */
    .set noreorder
    .set noat

    .section .text.fixed.Boot_Entry, "ax", @progbits
    .globl Boot_Entry
    .type Boot_Entry, @function
Boot_Entry:
    lui $sp, %hi(boot_stack_top)
    addiu $sp, $sp, %lo(boot_stack_top)
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    lui $t0, %hi(boot_bss_start)
    addiu $t0, $t0, %lo(boot_bss_start)
    lui $t1, %hi(boot_bss_end)
    addiu $t1, $t1, %lo(boot_bss_end)
1:  sltu $at, $t0, $t1
    beqz $at, 2f
    nop
    sw $zero, 0($t0)
    b 1b
    addiu $t0, $t0, 4
2:  jal Boot_Main
    nop
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size Boot_Entry, . - Boot_Entry
