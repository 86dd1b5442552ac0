// The program's first instructions and the few routines that must be written in
// the machine's own terms: the check for a machine it can run on, the interrupt
// gateway and the Ctrl-Break vectors' target. Tiny model: code, data and stack
// share one segment. The .COM test helpers start here too.
  .code16

// The exit code of a machine too old, as the README names it.
kTooOldExitCode = 1

  .section .text.start, "ax"
  .globl _start
_start:
  // 8086 code only until the processor is known. The version first: the way
  // out depends on it.
  movw %cs, %ax
  movw %ax, %ds
  movw $0x3000, %ax
  int $0x21
  movw %ax, %si
  // The flags' top four bits stay set on an 8086 or 80186 and stay clear on a
  // 286 in real mode; the flags as they were come back after the test.
  pushf
  pushf
  popw %ax
  andw $0x0FFF, %ax
  pushw %ax
  popf
  pushf
  popw %ax
  andw $0xF000, %ax
  cmpw $0xF000, %ax
  je 1f
  orw $0xF000, %ax
  pushw %ax
  popf
  pushf
  popw %ax
  testw $0xF000, %ax
  jnz 2f
1:
  popf
  movw $needs386, %dx
  jmp tooOld
2:
  popf
  // DOS 1 answers 0; 3.30 is major 3, minor 30.
  movw %si, %ax
  cmpb $3, %al
  ja 3f
  jb 4f
  cmpb $30, %ah
  jae 3f
4:
  movw $needsDos33, %dx
tooOld:
  movb $0x09, %ah
  int $0x21
  // DOS 1 ends a program at its prefix, where "int 20h" stands, and knows no code.
  movw %si, %ax
  cmpb $2, %al
  jae 5f
  pushw %es
  xorw %ax, %ax
  pushw %ax
  lret
5:
  movw $(0x4C00 + kTooOldExitCode), %ax
  int $0x21

  .globl MachineChecked
MachineChecked:
3:
  // A 386 and DOS 3.3: ES still holds the program segment prefix (DS is the
  // code's by now); the stack comes from the header, but the upper halves of
  // the 32-bit registers are unknown.
  cli
  movw %es, %bx
  movw %cs, %ax
  movw %ax, %ss
  movl $__stack_top, %esp
  sti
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
// void Interrupt(uint8_t vector in AL, Registers& r in EDX): AX to DI, DS and ES
// from the record, the flags and the registers back into it. DOS versions before 3 lose
// SS:SP over a program's run, so the stack is kept in the code segment, which is
// the data segment too; DS, ES and the direction flag come back as the program
// keeps them.
  .globl Interrupt
Interrupt:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movb %al, interruptNumber
  movl %edx, %ebp
  movw %bp, savedRecord
  movl %esp, %cs:savedStack
  movw 14(%bp), %es
  movw 2(%bp), %bx
  movw 4(%bp), %cx
  movw 6(%bp), %dx
  movw 8(%bp), %si
  movw 10(%bp), %di
  movw 0(%bp), %ax
  pushw 12(%bp)
  popw %ds
  // The jump empties the prefetch queue, which may hold the unpatched byte.
  jmp 1f
1:
  .byte 0xCD
interruptNumber:
  .byte 0
  cli
  movw %cs, %bp
  movw %bp, %ss
  movl %cs:savedStack, %esp
  sti
  pushf
  pushw %ds
  movw %bp, %ds
  movw %cs:savedRecord, %bp
  popw 12(%bp)
  popw 16(%bp)
  movw %ax, 0(%bp)
  movw %bx, 2(%bp)
  movw %cx, 4(%bp)
  movw %dx, 6(%bp)
  movw %si, 8(%bp)
  movw %di, 10(%bp)
  movw %es, 14(%bp)
  movw %ds, %ax
  movw %ax, %es
  cld
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  retl

// The target of int 1Bh (the BIOS's Ctrl-Break) and int 23h (DOS's Ctrl-C): the
// program notices the flag at its next write or key read.
  .globl DosBreakHandler
DosBreakHandler:
  movb $1, %cs:DosBreakFlag
  iret

  .section .rodata
needs386:
  .ascii "This installer needs a 386 or later.\r\n$"
needsDos33:
  .ascii "This installer needs DOS 3.3 or later.\r\n$"

  .data
savedStack:
  .long 0
savedRecord:
  .word 0

  .section .note.GNU-stack, "", @progbits
