/* A tiny-model MZ executable: a 32-byte header, then the load module whose code,
   data, zeroed data and stack all fit one 64 KiB segment. Whatever follows the
   load module in the file (the data block and the archive) is never loaded. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

kHeaderBytes = 32;
kStackBytes = 8192;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                     /* "MZ" */
    SHORT(__declared_image_bytes % 512)               /* bytes in the last page */
    SHORT((__declared_image_bytes + 511) / 512)       /* pages, the last one partial */
    SHORT(0)                                          /* relocations: none */
    SHORT(kHeaderBytes / 16)                          /* header paragraphs */
    SHORT((__stack_top - __image_end + 15) / 16)      /* paragraphs needed beyond */
    SHORT(0xFFFF)                                     /* paragraphs wanted beyond */
    SHORT(0)                                          /* SS, relative */
    SHORT(__stack_top)                                /* SP */
    SHORT(0)                                          /* checksum */
    SHORT(_start)                                     /* IP */
    SHORT(0)                                          /* CS, relative */
    SHORT(0x1C)                                       /* relocation table */
    SHORT(0)                                          /* overlay */
    LONG(0)
  }

  .text 0 : AT(kHeaderBytes)
  {
    *(.text.start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  /* The header and the load module: the size the header declares, and where
     the data block begins in an installer. */
  __declared_image_bytes = __image_end + kHeaderBytes;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __stack_top = ALIGN(__bss_end, 16) + kStackBytes;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }
}

/* Near pointers are offsets into the one segment: nothing may lie beyond it. */
ASSERT(__stack_top <= 0xFFF0, "the program does not fit one 64 KiB segment")
ASSERT(_start == 0, "the entry must open the load module")
