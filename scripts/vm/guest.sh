#!/bin/busybox sh
# /init of the drive test bed's guest (see scripts/vm/run.sh): loads the drivers, waits for the
# drives, runs each scenario against kestrila-cli and the kernel, prints "VMTEST PASS NAME" or
# "VMTEST FAIL NAME: why", and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
for m in $(cat /modules/order); do insmod /modules/$m.ko || echo "VMTEST FAIL modules: insmod $m"; done

pass() { echo "VMTEST PASS $1"; }
fail() { echo "VMTEST FAIL $1: $2"; [ -f /tmp/out ] && sed 's/^/  | /' /tmp/out | tail -25; }
# Runs kestrila-cli with every output in /tmp/out; its exit status is returned.
cli() { kestrila-cli --no-prompt "$@" >/tmp/out 2>&1; }
has() { grep -qF -- "$1" /tmp/out; }
md5() { md5sum "$1" | cut -d' ' -f1; }
finish() { sync; echo "VMTEST DONE"; poweroff -f; }

want=5; [ "$(cat /data/mode)" = bench ] && want=1
for i in $(seq 100); do
  [ "$(ls -d /sys/class/block/sr* 2>/dev/null | wc -l)" -ge $want ] && [ -e /dev/sr$((want - 1)) ] && break
  sleep 0.2
done

if [ "$(cat /data/mode)" = bench ]; then
  # The same 1 GB disc read by dd through the block device and by Read disc through SG_IO; the
  # image goes to a tmpfs large enough to hold it.
  mount -o remount,size=90% /tmp
  size=$(cat /sys/class/block/sr0/size)
  t0=$(cut -d' ' -f1 /proc/uptime)
  dd if=/dev/sr0 of=/dev/null bs=1M 2>/dev/null
  t1=$(cut -d' ' -f1 /proc/uptime)
  cli --recorder /dev/sr0 read-disc --no-eject --out /tmp/big.iso
  rc=$?
  t2=$(cut -d' ' -f1 /proc/uptime)
  [ $rc = 0 ] || sed 's/^/  | /' /tmp/out | tail -5
  echo "VMBENCH disc $((size * 512)) bytes: dd bs=1M from $t0 to $t1 s, read-disc from $t1 to $t2 s (exit $rc, image $(stat -c %s /tmp/big.iso 2>/dev/null) bytes)"
  finish
fi

# ---- discovery: sysfs in /dev/sr order, vendor and model ----
if cli recorders && has "/dev/sr0 [QEMU QEMU CD-ROM" && has "/dev/sr1 [IET VIRTUAL-CDROM" && has "/dev/sr2 [QEMU QEMU CD-ROM" && has "/dev/sr3 [IET VIRTUAL-CDROM" \
   && has "[QEMU QEMU DVD-ROM" \
   && [ "$(grep -n '/dev/sr0' /tmp/out | cut -d: -f1)" -lt "$(grep -n '/dev/sr1' /tmp/out | cut -d: -f1)" ]; then
  pass discovery
else fail discovery "recorders did not list sr0 to sr3 in order and the ATAPI drive"; fi

# ---- the media line of the reading drive ----
if cli --recorder /dev/sr0 media && has "ROM"; then pass media; else fail media "no pressed disc described"; fi

# ---- read-disc of the reading drive: the image is the ISO ----
if cli --recorder /dev/sr0 read-disc --no-eject --out /tmp/reader.iso && [ "$(md5 /tmp/reader.iso)" = "$(cat /data/reader.md5)" ]; then
  pass read-disc
else fail read-disc "image differs from the ISO"; fi

# ---- copy-cd and rip of the reading drive: what QEMU's scsi-cd answers to READ CD ----
# A drive that reads whole sectors gives a copy whose track holds the ISO (with the sub-channel it
# offers, or none); one that refuses READ CD is told to the user and leaves no files. A data CD has
# nothing to rip.
if cli --recorder /dev/sr0 copy-cd --out /tmp/copy.cue; then
  echo "VMTEST NOTE copy-cd: $(grep -E 'sub-channel|Reading whole' /tmp/out | head -1)"
  if cli extract /tmp/copy.cue --track 1 --out /tmp/copy.iso && [ "$(md5 /tmp/copy.iso)" = "$(cat /data/reader.md5)" ]; then
    pass copy-cd
  else fail copy-cd "the copy's data track differs from the ISO"; fi
elif has "does not read whole CD sectors (READ CD refused" && [ ! -e /tmp/copy.bin ] && [ ! -e /tmp/copy.cue ]; then
  echo "VMTEST NOTE copy-cd: $(grep -F 'READ CD refused' /tmp/out)"
  pass copy-cd-refused
else fail copy-cd "neither a copy nor a clear refusal"; fi
rm -f /tmp/copy.cue /tmp/copy.bin /tmp/copy.iso
mkdir -p /tmp/rip
if ! cli --recorder /dev/sr0 rip --out /tmp/rip && { has "has no audio tracks to rip" || has "There is no audio CD in"; } \
   && [ -z "$(ls /tmp/rip)" ]; then
  pass rip-data-cd
else fail rip-data-cd "a data CD was not refused clearly"; fi
rm -f /tmp/reader.iso

# ---- copy-cd and read-disc of QEMU's ATAPI drive on the IDE bus (libata), found by its model ----
# It answers READ CD of data sectors with the 2352 bytes it builds from the ISO, so the copy's data
# track must be the ISO.
atapi=
for d in /sys/class/block/sr*; do
  grep -q '^QEMU' "$d/device/vendor" && grep -q '^QEMU DVD-ROM' "$d/device/model" && atapi=/dev/${d##*/}
done
if [ -z "$atapi" ]; then
  fail copy-cd-atapi "no QEMU DVD-ROM among $(ls /sys/class/block | grep sr | tr '\n' ' ')"
elif cli --recorder $atapi copy-cd --out /tmp/atapi.cue; then
  echo "VMTEST NOTE copy-cd-atapi ($atapi): $(grep -E 'sub-channel|whole sectors' /tmp/out | head -1)"
  if cli extract /tmp/atapi.cue --track 1 --out /tmp/atapi.iso && [ "$(md5 /tmp/atapi.iso)" = "$(cat /data/reader.md5)" ]; then
    pass copy-cd-atapi
  else fail copy-cd-atapi "the copy's data track differs from the ISO"; fi
else fail copy-cd-atapi "copy-cd of $atapi failed"; fi
rm -f /tmp/atapi.cue /tmp/atapi.bin /tmp/atapi.iso
if [ -n "$atapi" ] && cli --recorder $atapi read-disc --no-eject --out /tmp/atapi.iso \
   && [ "$(md5 /tmp/atapi.iso)" = "$(cat /data/reader.md5)" ]; then
  pass read-disc-atapi
else fail read-disc-atapi "the image of ${atapi:-the ATAPI drive} differs from the ISO"; fi
rm -f /tmp/atapi.iso

# ---- refusals while the writer's disc is blank: mounted, held by another program, no access ----
# tgtd turns every written disc into a DVD-ROM, so only a blank disc reaches exclusive access; the
# mount table check is met by a mount whose source is the drive's node (a blank disc cannot be
# mounted), the path with a space as mountinfo escapes it.
mkdir -p "/mnt/the disc"
mount -t tmpfs /dev/sr1 "/mnt/the disc"
if ! cli --recorder /dev/sr1 burn-files /data/tree/README && has "/dev/sr1 is mounted on /mnt/the disc: unmount it first"; then
  pass refuse-mounted
else fail refuse-mounted "no refusal naming the mount point"; fi
umount "/mnt/the disc"

hold-drive /dev/sr1 >/tmp/held &
holder=$!
for i in $(seq 50); do [ -s /tmp/held ] && break; sleep 0.1; done
if ! cli --recorder /dev/sr1 burn-files /data/tree/README && has "/dev/sr1 is in use by another program"; then
  pass refuse-held
else fail refuse-held "no refusal while another program holds /dev/sr1"; fi
kill $holder; wait $holder 2>/dev/null

chgrp cdrom /dev/sr*; chmod 0660 /dev/sr*
if ! su -s /bin/sh user -c "kestrila-cli --no-prompt --recorder /dev/sr0 read-disc --out /tmp/user.iso" >/tmp/out 2>&1 \
   && has "/dev/sr0" && has "cdrom group"; then
  pass refuse-user
else fail refuse-user "no message naming the device and the cdrom group"; fi

# ---- burn-image --verify on the tgtd writer, then read-disc in a new process ----
# The kernel read the blank disc's size when the drive appeared; tgtd raises no media event after
# the burn, so the block device keeps that size.
echo "VMTEST NOTE block device before the burn: $(cat /sys/class/block/sr1/size) x 512 bytes"
if cli --recorder /dev/sr1 burn-image /data/burn.iso --verify --no-eject && has "Verify OK"; then
  pass burn-verify
else fail burn-verify "burn or verify failed"; fi
echo "VMTEST NOTE block device after the burn: $(cat /sys/class/block/sr1/size) x 512 bytes"
if cli --recorder /dev/sr1 read-disc --no-eject --out /tmp/burnt.iso && [ "$(md5 /tmp/burnt.iso)" = "$(cat /data/reader.md5)" ]; then
  pass read-burnt
else fail read-burnt "image of the burnt disc differs from what was burnt ($(stat -c %s /tmp/burnt.iso 2>/dev/null) bytes)"; fi
rm -f /tmp/burnt.iso

# ---- an unreadable sector: retried, zero-filled, reported by its LBA ----
bad=$(cat /data/bad_lba)
if cli --recorder /dev/sr2 read-disc --no-eject --out /tmp/bad.iso && has "Unreadable sector at LBA $bad " \
   && has "1 sector(s) could not be read and were zero-filled." \
   && [ "$(dd if=/tmp/bad.iso bs=2048 skip=$bad count=1 2>/dev/null | md5sum | cut -d' ' -f1)" = \
        "$(head -c 2048 /dev/zero | md5sum | cut -d' ' -f1)" ]; then
  pass unreadable-sector
else fail unreadable-sector "sector $bad not reported and zero-filled"; fi
rm -f /tmp/bad.iso

# ---- burn-files onto the second writer, then again: tgtd serves a written disc as a DVD-ROM ----
if cli --recorder /dev/sr3 burn-files /data/tree --verify --no-eject && has "Operation successfully completed."; then
  pass burn-files
else fail burn-files "burn or verify failed"; fi
if ! cli --recorder /dev/sr3 burn-files /data/tree/README && has "No writable disc found"; then
  pass burn-files-again
else fail burn-files-again "a second session was not refused as tgtd's MMC unit allows none"; fi

# ---- the kernel reads what Kestrila writes ----
# The kernel notices the burnt disc only when the drive is probed again (tgtd raises no media
# event): the SCSI device is removed and the bus scanned.
echo 1 >/sys/class/block/sr3/device/delete
echo "- - -" >/sys/class/scsi_host/host0/scan
for i in $(seq 100); do [ -e /dev/sr3 ] && break; sleep 0.1; done
mkdir -p /mnt/disc
if mount -t iso9660 -o ro /dev/sr3 /mnt/disc 2>/tmp/out && diff -r /data/tree /mnt/disc/tree >/tmp/out 2>&1; then
  pass kernel-reads-burnt
else fail kernel-reads-burnt "the burnt disc does not mount with isofs or its files differ"; fi
umount /mnt/disc 2>/dev/null
for variant in "iso9660 iso9660,joliet,udf 1.02" "udf iso9660,joliet,udf 1.02" "udf udf 2.01" "udf udf 2.50"; do
  set -- $variant
  name=kernel-reads-$1-udf$3
  if cli build-iso --fs $2 --udf-revision $3 --out /tmp/image.iso /data/tree \
     && mount -t $1 -o ro,loop /tmp/image.iso /mnt/disc 2>>/tmp/out && diff -r /data/tree /mnt/disc/tree >>/tmp/out 2>&1; then
    pass $name
  else fail $name "the image does not mount with $1 or its files differ"; fi
  umount /mnt/disc 2>/dev/null
  rm -f /tmp/image.iso
done

# ---- Linux files through the kernel: Rock Ridge (isofs) and UDF show each entry's mode, link
# count and link target as the source has them (long names, 0755/0600, a hard link, a link inside,
# a dangling one, a tree deeper than ISO 9660's eight levels). UDF counts a folder's links its own
# way (no "." entry), so folders' link counts are compared through isofs only.
attrs() {
  (cd "$1" && find . | sort | while IFS= read -r p; do
    f='%a %h %F'
    [ "$2" = udf ] && [ -d "$p" ] && [ ! -L "$p" ] && f='%a %F'
    echo "$p $(stat -c "$f" "$p") $(readlink "$p")"
  done)
}
t=/tmp/attrs/tree
mkdir -p "$t/bin" "$t/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11"
long="a file name much longer than the sixty-four characters that Joliet keeps, and kept whole by Rock Ridge.txt"
echo run >"$t/bin/run.sh" && chmod 0755 "$t/bin/run.sh" && ln "$t/bin/run.sh" "$t/bin/again.sh"
echo secret >"$t/$long" && chmod 0600 "$t/$long"
ln -s ../bin/run.sh "$t/l1/inside" && ln -s /nowhere/at/all "$t/gone"
echo deep >"$t/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/deepest.txt" && chmod 0700 "$t/l1/l2/l3/l4/l5/l6/l7/l8/l9"
ln -s ../../../../../../../../../../../bin/run.sh "$t/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/up"
if cli build-iso --fs iso9660,joliet,udf,rockridge --keep-owners --out /tmp/attrs.iso "$t"; then
  for fs in iso9660 udf; do
    if mount -t $fs -o ro,loop /tmp/attrs.iso /mnt/disc 2>/tmp/out; then
      attrs "$t" $fs >/tmp/want
      attrs /mnt/disc/tree $fs >/tmp/got
      if diff /tmp/want /tmp/got >/tmp/out 2>&1; then pass kernel-attributes-$fs
      else fail kernel-attributes-$fs "modes, link counts or link targets differ from the source"; fi
      umount /mnt/disc
    else fail kernel-attributes-$fs "the image does not mount with $fs"; fi
  done
else
  fail kernel-attributes "build-iso failed"
fi
rm -rf /tmp/attrs /tmp/attrs.iso

# ---- a disc swapped through QEMU's monitor is noticed by the media listener ----
# No udev daemon runs here, so the listener takes the kernel's uevents. The kernel polls a drive for
# media changes only when asked to (a desktop's disk service asks); the guest asks for sr0.
echo 500 >/sys/block/sr0/events_poll_msecs
kestrila-media-watch >/tmp/watch 2>&1 &
watcher=$!
for i in $(seq 50); do grep -q source /tmp/watch && break; sleep 0.1; done
echo "VMTEST SWAP"
for i in $(seq 200); do grep -q event /tmp/watch && break; sleep 0.1; done
kill $watcher; wait $watcher 2>/dev/null
cp /tmp/watch /tmp/out
if grep -q "source kernel" /tmp/watch && grep -q event /tmp/watch; then
  pass media-listener
else fail media-listener "no media event from the kernel after the swap"; fi
if cli --recorder /dev/sr0 read-disc --no-eject --out /tmp/swapped.iso && [ "$(md5 /tmp/swapped.iso)" = "$(cat /data/swapped.md5)" ]; then
  pass read-swapped
else fail read-swapped "the swapped disc did not read as its image"; fi

finish
