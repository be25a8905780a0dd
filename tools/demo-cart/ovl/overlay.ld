/* Front-end overlays are linked at 0x80000000 against the main ELF's symbols (-R). The base is
 * written sign-extended because ld reads the main ELF's symbols that way and would otherwise
 * refuse every jal into the main image. */
OUTPUT_ARCH(mips)
SECTIONS
{
  .ovl 0xFFFFFFFF80000000 : {
    KEEP(*(.ovl_header))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : { *(.reginfo .MIPS.abiflags .pdr .comment .gnu.attributes .note .note.* .eh_frame .mdebug.*) }
}
