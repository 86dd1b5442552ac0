// The program's first instructions and the few routines that must be written in
// the machine's own terms: the Ctrl-Break vectors' target and the call that runs
// another program. Tiny model: code, data and stack share one segment.
  .code16

  .section .text.start, "ax"
  .globl _start
_start:
  // DOS enters with DS and ES at the program segment prefix; the stack comes
  // from the header, but the upper halves of the 32-bit registers are unknown.
  cli
  movw %es, %bx
  movw %cs, %ax
  movw %ax, %ss
  movl $__stack_top, %esp
  sti
  movw %ax, %ds
  movw %ax, %es
  cld
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movw %bx, DosPspSegment
  xorl %ebp, %ebp
  calll main
  movzbl %al, %eax
  pushl %eax
  calll ExitToDos

  .text
// The target of int 1Bh (the BIOS's Ctrl-Break) and int 23h (DOS's Ctrl-C): the
// program notices the flag at its next write or key read.
  .globl DosBreakHandler
DosBreakHandler:
  movb $1, %cs:DosBreakFlag
  iret

// int DosExec(const char* path, const void* parameterBlock): 0, or DOS's error.
// DOS versions before 3 lose SS:SP over the call, so they are kept in the code
// segment, which is the data segment too.
  .globl DosExec
DosExec:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %edx
  movl 24(%esp), %ebx
  movl %esp, %cs:savedStack
  movw %ss, %cs:savedStackSegment
  movw $0x4B00, %ax
  int $0x21
  cli
  movw %cs:savedStackSegment, %ss
  movl %cs:savedStack, %esp
  sti
  movw %cs, %dx
  movw %dx, %ds
  movw %dx, %es
  jc 1f
  xorw %ax, %ax
1:
  movzwl %ax, %eax
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  retl

  .data
savedStack:
  .long 0
savedStackSegment:
  .word 0

  .section .note.GNU-stack, "", @progbits
