#!/bin/bash
# The DOS program's first instructions, up to MachineChecked, run on an 8086:
# no 32-bit register, no operand or address size prefix, nothing an 8086 lacks
# among the instructions a compiler or assembler slips in (push of a number,
# shifts by a count, pusha, enter, leave).
set -euo pipefail
elf=$1
address() { nm "$elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }
start=$(address _start)
checked=$(address MachineChecked)
if [ -z "$start" ] || [ -z "$checked" ]; then
  echo "no _start or MachineChecked in $elf"
  exit 1
fi
code=$(objdump -d -M i8086 --start-address="$start" --stop-address="$checked" "$elf" | awk -F'\t' 'NF >= 3')
if [ "$(echo "$code" | wc -l)" -lt 10 ]; then
  echo "the machine check is missing: $code"
  exit 1
fi
wrong=$(echo "$code" | awk -F'\t' '$2 ~ /^(66|67) / || $3 ~ /%e(ax|bx|cx|dx|si|di|sp|bp)|^(push +\$|pusha|popa|enter|leave|(shl|shr|sar|sal|rol|ror|rcl|rcr)[bw]? +\$)/')
if [ -n "$wrong" ]; then
  echo "instructions an 8086 cannot run before the machine is checked:"
  echo "$wrong"
  exit 1
fi
echo "the machine check is 8086 code ($(echo "$code" | wc -l) instructions)"
