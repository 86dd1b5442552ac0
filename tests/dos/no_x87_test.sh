#!/bin/bash
# The DOS load module holds no x87 instruction, so a 386SX or 486SX without a
# coprocessor runs it: the code of the ELF link it is cut from, disassembled.
set -euo pipefail
elf=$1
# Every x87 mnemonic begins with f; prefixes may stand before it, "fs" among them.
found=$(objdump -d -M i8086 --no-show-raw-insn "$elf" | awk -F'\t' '
  NF >= 2 {
    n = split($2, w, " ")
    for (i = 1; i <= n && w[i] ~ /^(addr16|addr32|data16|data32|lock|rep|repz|repnz|repe|repne|cs|ds|es|fs|gs|ss)$/; ++i) {}
    if (i <= n && w[i] ~ /^f/) print
  }')
if [ -n "$found" ]; then
  echo "x87 instructions in the DOS load module:"
  echo "$found"
  exit 1
fi
echo "no x87 instruction in $(basename "$elf")"
