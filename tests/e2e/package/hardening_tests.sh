#!/bin/sh
# The program is hardened as Debian hardens the programs it packages, read from the ELF file with
# readelf and objdump (binutils):
#   - position independent (PIE): an ELF of type DYN;
#   - read-only relocations (RELRO) resolved at start (BIND_NOW);
#   - a stack that is not executable;
#   - a stack protector (-fstack-protector-strong): it calls __stack_chk_fail;
#   - control-flow protection (-fcf-protection): its functions start with ENDBR64 (x86-64). Without
#     the flag only the C runtime's few do: the check asks for at least one ENDBR64 for every two
#     returns. (The program's IBT and SHSTK properties are only set when every object linked in
#     has them; Debian 12's C runtime start files do not, so the properties are shown, not required.)
#   - stack clash protection (-fstack-clash-protection): in the compiler's recorded options of
#     every unit, where the debug information records them (GCC's, not clang's, not a stripped
#     program's).
#
# usage: hardening_tests.sh FILE SCRATCH_DIR
#   FILE: the program, or a .deb whose usr/bin/quelfar is checked.
set -u
file=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

program=$file
case $file in
  *.deb)
    dpkg-deb -x "$file" "$scratch/unpacked" || { echo "FAILED: dpkg-deb -x $file"; exit 1; }
    program=$scratch/unpacked/usr/bin/quelfar
    ;;
esac
[ -f "$program" ] || { echo "FAILED: no program $program"; exit 1; }

readelf -h -W "$program" > "$scratch/header" || { echo "FAILED: readelf -h $program"; exit 1; }
readelf -l -W "$program" > "$scratch/segments"
readelf -d -W "$program" > "$scratch/dynamic"
readelf --dyn-syms -W "$program" > "$scratch/symbols"
readelf -n -W "$program" > "$scratch/notes"

grep -Eq '^ *Type: *DYN' "$scratch/header" || fail "not position independent (no ELF of type DYN)"
grep -q 'GNU_RELRO' "$scratch/segments" || fail "no RELRO segment"
grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).*NOW' "$scratch/dynamic" || fail "relocations not bound at start (no BIND_NOW)"
grep -E 'GNU_STACK' "$scratch/segments" | grep -q 'RWE' && fail "an executable stack"
grep -q 'GNU_STACK' "$scratch/segments" || fail "no GNU_STACK segment: the stack would be executable"
grep -q ' __stack_chk_fail' "$scratch/symbols" || fail "no stack protector (no __stack_chk_fail)"

if grep -Eq '^ *Machine: *Advanced Micro Devices X86-64' "$scratch/header"; then
  counts=$(objdump -d --no-show-raw-insn "$program" | awk '$2 == "endbr64" { e++ } $2 == "ret" { r++ } END { print e + 0, r + 0 }')
  endbr=${counts% *}
  returns=${counts#* }
  [ "$returns" -gt 0 ] || fail "objdump found no code"
  [ $((endbr * 2)) -ge "$returns" ] ||
    fail "no control-flow protection: $endbr ENDBR64 for $returns returns (-fcf-protection)"
  properties=$(grep 'x86 feature' "$scratch/notes" | sed 's/^ *//')
  echo "control-flow protection: $endbr ENDBR64 for $returns returns; ELF property: ${properties:-none}"
fi

if readelf --debug-dump=info "$program" 2> /dev/null | grep 'DW_AT_producer' > "$scratch/producers" &&
  [ -s "$scratch/producers" ]; then
  if grep -q 'GNU C' "$scratch/producers"; then
    grep 'GNU C' "$scratch/producers" | grep -v -- '-fstack-clash-protection' > "$scratch/unprotected" &&
      fail "units built without -fstack-clash-protection: $(head -n 3 "$scratch/unprotected")"
    grep -q -- '-fstack-protector-strong' "$scratch/producers" || fail "no unit built with -fstack-protector-strong"
  else
    echo "stack clash protection: not recorded by this compiler"
  fi
else
  echo "stack clash protection: no debug information to read it from"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed for $program"
  exit 1
fi
echo "$program: PIE, RELRO, BIND_NOW, non-executable stack, stack protector, control-flow protection"
