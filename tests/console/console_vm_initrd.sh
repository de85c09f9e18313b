#!/bin/sh
# Makes the initramfs of one console VM of the tests (tests/support/console_vm.hpp) and prints
# the kernel to boot it with.
#
#   console_vm_initrd.sh VM_DIR RUN_DIR PROGRAM [FILE...]
#
# VM_DIR (build/console-vm) keeps what every VM shares, made once per build tree: a Debian kernel
# fetched with `apt-get download` (the package of the kernel that linux-image-amd64 names), and
# the base of the initramfs (busybox, the displays' modules, the guest's init and an EDID of a
# display that offers 1920 x 1080 alone, for drm.edid_firmware=edid/quelfar-1920x1080.bin). RUN_DIR gets
# initrd.cpio: that base with PROGRAM as /bin/quelfar, each FILE in /bin, and the libraries that
# ldd names for them. The VM boots uncompressed archives, one after the other in the file.
set -eu

vm_dir=$1
run_dir=$2
program=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "console_vm_initrd.sh: $*" >&2
    exit 1
}
need() {
    command -v "$1" >/dev/null 2>&1 || fail "$1 is missing: apt-get install $2"
}
need apt-get apt
need apt-cache apt
need dpkg-deb dpkg
need cpio cpio
need modinfo kmod
need flock util-linux
need tar tar
need ldd libc-bin
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
    fail "$busybox is missing or not static: apt-get install busybox-static"
[ -x "$program" ] || fail "no program at $program"

mkdir -p "$vm_dir" "$run_dir"
vm_dir=$(cd "$vm_dir" && pwd)

# The shared part, under a lock: the tests of a parallel ctest run make it once.
exec 9>"$vm_dir/lock"
flock 9
# The kernel tree holds the displays' modules and virtio's (a tree made before virtio's was
# wanted is made again from the package downloaded then).
if [ ! -s "$vm_dir/kernel" ] || [ ! -d "$vm_dir/kernel-tree/lib/modules/$(basename "$(cat "$vm_dir/kernel")" | sed 's/^vmlinuz-//')/kernel/drivers/virtio" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
    [ -n "$package" ] || fail "apt-cache names no kernel for linux-image-amd64: run apt-get update"
    rm -rf "$vm_dir/kernel-tree"
    if ! ls "$vm_dir/download/${package}_"*.deb >/dev/null 2>&1; then
        rm -rf "$vm_dir/download"
        mkdir -p "$vm_dir/download"
        (cd "$vm_dir/download" && apt-get download "$package" >&2) ||
            fail "cannot download $package: apt-get download $package"
    fi
    # The kernel, the displays' modules and virtio's: a tenth of what the package holds.
    mkdir -p "$vm_dir/kernel-tree"
    dpkg-deb --fsys-tarfile "$vm_dir/download/${package}_"*.deb |
        tar -x -C "$vm_dir/kernel-tree" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/gpu/*' \
            './lib/modules/*/kernel/drivers/virtio/*'
    kernel=$(ls "$vm_dir"/kernel-tree/boot/vmlinuz-* | head -n 1)
    [ -f "$kernel" ] || fail "$package holds no kernel"
    echo "$kernel" >"$vm_dir/kernel"
fi
kernel=$(cat "$vm_dir/kernel")
version=${kernel##*/vmlinuz-}
modules=$vm_dir/kernel-tree/lib/modules/$version

if [ ! -s "$vm_dir/base.cpio" ] || [ "$here/guest_init.sh" -nt "$vm_dir/base.cpio" ] ||
    [ "$0" -nt "$vm_dir/base.cpio" ]; then
    root=$vm_dir/base-root
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/etc" "$root/lib/modules"
    cp "$busybox" "$root/bin/busybox"
    cp "$here/guest_init.sh" "$root/init"
    chmod 755 "$root/init"
    # The displays (bochs, for -vga std; virtio-gpu, for -vga virtio) and the modules they need,
    # each after what it needs; the guest loads them all, and each finds its own device or none.
    : >"$root/etc/console-vm-modules"
    add_module() {
        local file dependency
        file=$(find "$modules" -name "$1.ko" | head -n 1)
        [ -n "$file" ] || fail "the kernel $version has no module $1"
        grep -qx "/lib/modules/$1.ko" "$root/etc/console-vm-modules" && return 0
        for dependency in $(modinfo -F depends "$file" | tr ',' ' '); do add_module "$dependency"; done
        cp "$file" "$root/lib/modules/$1.ko"
        echo "/lib/modules/$1.ko" >>"$root/etc/console-vm-modules"
    }
    add_module bochs
    add_module virtio_pci
    add_module virtio-gpu
    # A display with one mode, 1920 x 1080 at 60 Hz (EDID 1.3: no established or standard
    # timings, one detailed timing, a name), so that the card offers no 640 x 480.
    mkdir -p "$root/lib/firmware/edid"
    printf '%b' '\000\377\377\377\377\377\377\000\105\206\001\000\000\000\000\000\001\045\001\003\200\064\035\170\012\356\221\243\124\114\231\046\017\120\124\000\000\000\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\002\072\200\030\161\070\055\100\130\054\105\000\375\036\021\000\000\036\000\000\000\374\000\161\165\145\154\146\141\162\012\040\040\040\040\040\000\000\000\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\306' \
        >"$root/lib/firmware/edid/quelfar-1920x1080.bin"
    [ "$(wc -c <"$root/lib/firmware/edid/quelfar-1920x1080.bin")" -eq 128 ] || fail "the EDID is not 128 bytes"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$vm_dir/base.cpio.new"
    mv "$vm_dir/base.cpio.new" "$vm_dir/base.cpio"
fi
flock -u 9

# The program's part, for this VM alone.
root=$run_dir/program-root
rm -rf "$root"
mkdir -p "$root/bin"
cp "$program" "$root/bin/quelfar"
for file in "$@"; do cp "$file" "$root/bin/"; done
for binary in "$program" "$@"; do
    ldd "$binary" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'
done | sort -u | while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$run_dir/program.cpio"
cat "$vm_dir/base.cpio" "$run_dir/program.cpio" >"$run_dir/initrd.cpio"
rm -rf "$root" "$run_dir/program.cpio"
echo "$kernel"
