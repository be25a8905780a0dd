/* Front-end overlays are linked at OVERLAY_BASE (--defsym) against the main ELF's symbols (-R):
 * at 0x80000000 for the ROM, at their fake bases for the checks. The base is given sign-extended
 * because ld reads the main ELF's symbols that way and would otherwise refuse every jal into the
 * main image. */
OUTPUT_ARCH(mips)
SECTIONS
{
  .ovl OVERLAY_BASE : {
    KEEP(*(.ovl_header))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : { *(.reginfo .MIPS.abiflags .pdr .comment .gnu.attributes .note .note.* .eh_frame .mdebug.*) }
}
