#!/usr/bin/env bash
# The drive test bed: Debian's own kernel booted under QEMU (TCG, one CPU) from a busybox initramfs
# that holds kestrila-cli and its libraries. The guest sees, on a virtio-scsi bus:
#   /dev/sr0  QEMU scsi-cd with an ISO (a reading drive)
#   /dev/sr1  tgtd's MMC unit (blank DVD+R) over QEMU's iSCSI driver, passed through as scsi-generic
#   /dev/sr2  QEMU scsi-cd whose image sits behind blkdebug: one sector fails to read
#   /dev/sr3  a second tgtd MMC unit (blank DVD+R) for burn-files
# and, on the PC machine's PIIX IDE through libata, QEMU's ATAPI drive (ide-cd) with the same ISO,
# which answers READ CD of data sectors; its driver loads last, so it comes after the SCSI drives
# (/dev/sr4) and the guest finds it by its model.
# A disc is swapped into /dev/sr0 through QEMU's monitor when the guest asks for it.
# The guest (scripts/vm/guest.sh as /init) runs the scenarios and prints "VMTEST PASS NAME" or
# "VMTEST FAIL NAME: why"; this script asserts that every scenario passed.
#
#   scripts/vm/run.sh [BUILD_DIR]           the scenarios (default build/release)
#   scripts/vm/run.sh --bench [BUILD_DIR]   Read disc against dd on a 1 GB disc, figures only
#
# The kernel package is fetched once (apt-get download + dpkg -x; never installed on this machine)
# into ${KESTRILA_VM_CACHE:-~/.cache/kestrila-vm}. Needs root for tgtd (as the iSCSI tests do);
# without it the script exits 77 (skipped).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench=0
[[ ${1:-} == --bench ]] && { bench=1; shift; }
build=$(cd "${1:-$repo/build/release}" && pwd)
cli=$build/src/cli/kestrila-cli
[[ -x $cli ]] || { echo "vm: $cli is not built" >&2; exit 1; }
# tgtd needs root, as for the iSCSI tests; elsewhere the test bed is skipped (exit 77), saying why.
[[ $(id -u) -eq 0 ]] || { echo "vm: skipped: tgtd needs root to serve the writers" >&2; exit 77; }
for tool in qemu-system-x86_64 tgtd tgtadm cpio cc python3; do
  command -v "$tool" >/dev/null || { echo "vm: $tool is missing (scripts/install-packages.sh)" >&2; exit 1; }
done
[[ -x /bin/busybox ]] && ! ldd /bin/busybox >/dev/null 2>&1 || { echo "vm: /bin/busybox is not static (busybox-static)" >&2; exit 1; }

# ---- the kernel, cached outside the build ----
cache=${KESTRILA_VM_CACHE:-$HOME/.cache/kestrila-vm}
if ! compgen -G "$cache/kernel/boot/vmlinuz-*" >/dev/null; then
  mkdir -p "$cache"
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  if [[ -z $package ]]; then
    apt-get update -qq >/dev/null 2>&1 || true
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  fi
  [[ -n $package ]] || { echo "vm: apt-cache does not know linux-image-amd64 (apt-get update?)" >&2; exit 1; }
  (cd "$cache" && rm -f linux-image-*.deb && apt-get download "$package" >/dev/null)
  rm -rf "$cache/kernel.tmp" && dpkg -x "$cache"/linux-image-*.deb "$cache/kernel.tmp" && mv "$cache/kernel.tmp" "$cache/kernel"
fi
vmlinuz=$(compgen -G "$cache/kernel/boot/vmlinuz-*" | head -1)
modules=$(compgen -G "$cache/kernel/lib/modules/*" | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrila-vm.XXXXXX")
tgtd_pid= qemu_pid= control_fd=
cleanup() {
  [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null || true
  [[ -n $tgtd_pid ]] && { kill -9 "$tgtd_pid"; wait "$tgtd_pid"; } 2>/dev/null || true
  [[ -n ${control:-} ]] && rm -f "/var/run/tgtd/socket.$control" "/var/run/tgtd/socket.$control.lock" "/tmp/kestrila-tgtd-control-$control.lock"
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the initramfs ----
root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,mnt,etc,data,modules}
cp /bin/busybox "$root/bin/busybox"
watch=$build/tests/vm/kestrila-media-watch
[[ -x $watch ]] || { echo "vm: $watch is not built" >&2; exit 1; }
cp "$cli" "$root/bin/kestrila-cli"
cp "$watch" "$root/bin/kestrila-media-watch"
for lib in $(ldd "$cli" "$watch" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | sort -u); do
  mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib"
done
cc -static -O2 -o "$root/bin/hold-drive" "$here/hold_drive.c"
cp "$here/guest.sh" "$root/init" && chmod +x "$root/init"
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\ncdrom:x:24:\nuser:x:1000:\n' >"$root/etc/group"

# Modules with what they depend on, dependencies first.
declare -A loaded=()
order=()
add_module() {
  local name=$1 file dep
  [[ -n ${loaded[$name]:-} ]] && return
  loaded[$name]=1
  file=$(find "$modules/kernel" -name "$name.ko" -o -name "${name//_/-}.ko" | head -1)
  [[ -n $file ]] || { echo "vm: module $name not in the kernel package" >&2; exit 1; }
  for dep in $(grep -ao 'depends=[^[:cntrl:]]*' "$file" | head -1 | cut -d= -f2 | tr ',' ' '); do add_module "$dep"; done
  cp "$file" "$root/modules/$name.ko"
  order+=("$name")
}
for m in virtio_pci virtio_scsi sr_mod sg loop isofs udf; do add_module "$m"; done
((bench)) || add_module ata_piix  # after sr_mod and virtio_scsi: the ATAPI drive is numbered last
printf '%s\n' "${order[@]}" >"$root/modules/order"

# The discs: a small tree of files as an ISO 9660 + Joliet image (reading drives) and the same as
# the image burnt onto the writer; the tree itself for the guest's own images.
tree=$root/data/tree
mkdir -p "$tree/docs/deep/er" "$tree/media"
head -c 1500000 /dev/urandom >"$tree/media/random.bin"
seq 1 20000 >"$tree/docs/numbers.txt"
printf 'Kestrila test bed\n' >"$tree/README"
printf 'nested\n' >"$tree/docs/deep/er/leaf.txt"
head -c 70000 /dev/urandom >"$tree/docs/with space.dat"
"$cli" build-iso --fs iso9660,joliet --label READER --out "$work/reader.iso" "$tree" 2>"$work/build.log" \
  || { cat "$work/build.log" >&2; exit 1; }
cp "$work/reader.iso" "$root/data/burn.iso"
md5sum <"$work/reader.iso" | cut -d' ' -f1 >"$root/data/reader.md5"
# The disc swapped into the reading drive through QEMU's monitor.
"$cli" build-iso --label SWAPPED --out "$work/swapped.iso" "$tree/docs" 2>"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
md5sum <"$work/swapped.iso" | cut -d' ' -f1 >"$root/data/swapped.md5"
# One unreadable 2048-byte sector (blkdebug counts 512-byte sectors).
bad_lba=100
printf '[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%d"\nonce = "off"\n' $((bad_lba * 4)) >"$work/blkdebug.conf"
echo "$bad_lba" >"$root/data/bad_lba"
if ((bench)); then
  truncate -s 1G "$work/big.iso"
  dd if="$work/reader.iso" of="$work/big.iso" conv=notrunc status=none
  echo bench >"$root/data/mode"
else
  echo scenarios >"$root/data/mode"
fi
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# ---- tgtd: one MMC unit holding a blank DVD+R ----
iqn=iqn.2024-01.org.kestrila.test:vm
: >"$work/writer.img"
: >"$work/writer2.img"
for attempt in 1 2 3 4 5; do
  control=$(( (RANDOM * 32768 + RANDOM) % 30000 + 2000 ))
  exec {control_fd}>"/tmp/kestrila-tgtd-control-$control.lock"
  flock -n "$control_fd" || { exec {control_fd}>&-; control=; continue; }
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p /var/run/tgtd
  tgtd -f -C "$control" --iscsi "portal=127.0.0.1:$port" >"$work/tgtd.log" 2>&1 &
  tgtd_pid=$!
  for _ in $(seq 50); do
    tgtadm -C "$control" --lld iscsi --op show --mode portal 2>/dev/null | grep -q "127.0.0.1:$port," && break
    sleep 0.1
  done
  if tgtadm -C "$control" --lld iscsi --op show --mode portal 2>/dev/null | grep -q "127.0.0.1:$port,"; then break; fi
  kill -9 "$tgtd_pid" 2>/dev/null; wait "$tgtd_pid" 2>/dev/null || true; tgtd_pid=
done
[[ -n $tgtd_pid ]] || { echo "vm: tgtd did not start: $(cat "$work/tgtd.log")" >&2; exit 1; }
admin() { tgtadm -C "$control" --lld iscsi "$@" >/dev/null; }
admin --op new --mode target --tid 1 -T "$iqn"
admin --op new --mode logicalunit --tid 1 --lun 1 --device-type cd -b "$work/writer.img"
admin --op new --mode logicalunit --tid 1 --lun 2 --device-type cd -b "$work/writer2.img"
admin --op bind --mode target --tid 1 -I 127.0.0.1

# ---- the guest ----
drives=(-device virtio-scsi-pci,id=scsi)
if ((bench)); then
  drives+=(-drive "if=none,id=cd0,media=cdrom,format=raw,readonly=on,file=$work/big.iso"
           -device scsi-cd,bus=scsi.0,scsi-id=0,lun=0,drive=cd0)
  memory=2048
else
  drives+=(-drive "if=none,id=cd0,media=cdrom,format=raw,readonly=on,file=$work/reader.iso"
           -device scsi-cd,bus=scsi.0,scsi-id=0,lun=0,drive=cd0
           -drive "if=none,id=wr0,format=raw,file=iscsi://127.0.0.1:$port/$iqn/1"
           -device scsi-generic,bus=scsi.0,scsi-id=1,lun=0,drive=wr0
           -drive "if=none,id=cd2,media=cdrom,format=raw,readonly=on,file=blkdebug:$work/blkdebug.conf:$work/reader.iso"
           -device scsi-cd,bus=scsi.0,scsi-id=2,lun=0,drive=cd2
           -drive "if=none,id=wr1,format=raw,file=iscsi://127.0.0.1:$port/$iqn/2"
           -device scsi-generic,bus=scsi.0,scsi-id=3,lun=0,drive=wr1
           -drive "if=none,id=cd4,media=cdrom,format=raw,readonly=on,file=$work/reader.iso"
           -device ide-cd,bus=ide.1,unit=0,drive=cd4)
  memory=512
fi
console=$work/console.log
timeout 600 qemu-system-x86_64 -accel tcg -smp 1 -m $memory -nodefaults -display none -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1 loglevel=3" \
  -serial "file:$console" -monitor "unix:$work/monitor.sock,server=on,wait=off" "${drives[@]}" &
qemu_pid=$!
# The guest asks for the disc swap with a line on its console.
monitor() {
  python3 - "$work/monitor.sock" "$1" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
time.sleep(0.2)
s.recv(65536)
s.sendall(sys.argv[2].encode() + b"\n")
time.sleep(0.5)
s.close()
PY
}
swapped=0
while kill -0 "$qemu_pid" 2>/dev/null; do
  if ((!swapped)) && grep -q '^VMTEST SWAP' "$console" 2>/dev/null; then
    monitor "change cd0 $work/swapped.iso raw" || echo "vm: the monitor did not take the disc swap" >&2
    swapped=1
  fi
  sleep 0.5
done
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
tr -d '\r' <"$console" >"$work/guest.log"
if ((bench)); then
  grep -A5 '  | ' "$work/guest.log" || true
  line=$(grep '^VMBENCH' "$work/guest.log") || { cat "$work/guest.log"; exit 1; }
  echo "$line"
  read -r t0 t1 t2 < <(echo "$line" | awk '{print $8, $10, $16}')
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "dd: %.1f s, read-disc: %.1f s, ratio %.2f\n", b - a, c - b, (c - b) / (b - a) }'

  exit 0
fi

# ---- the verdict ----
expected=(discovery media read-disc refuse-mounted refuse-held refuse-user burn-verify read-burnt
          unreadable-sector burn-files burn-files-again kernel-reads-burnt kernel-reads-iso9660-udf1.02
          kernel-reads-udf-udf1.02 kernel-reads-udf-udf2.01 kernel-reads-udf-udf2.50 kernel-attributes-iso9660
          kernel-attributes-udf media-listener read-swapped rip-data-cd copy-cd-atapi read-disc-atapi)
failed=0
grep -E '^VMTEST (PASS|FAIL|NOTE)' "$work/guest.log" || true
for name in "${expected[@]}"; do
  grep -q "^VMTEST PASS $name\$" "$work/guest.log" || { echo "vm: scenario $name did not pass" >&2; failed=1; }
done
# copy-cd passes as a copy where the drive reads whole sectors, else as a clear refusal
grep -qE '^VMTEST PASS copy-cd(-refused)?$' "$work/guest.log" || { echo "vm: scenario copy-cd did not pass" >&2; failed=1; }
grep -q '^VMTEST FAIL' "$work/guest.log" && failed=1
if ((failed)) || ((status)); then
  echo "---- guest console (qemu exit $status) ----" >&2
  grep -v '^VMTEST' "$work/guest.log" | tail -80 >&2
  exit 1
fi
echo "vm: all ${#expected[@]} scenarios passed"
