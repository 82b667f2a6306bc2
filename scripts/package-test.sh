#!/usr/bin/env bash
# Builds the Debian package and tries it for real: its contents and
# maintainer scripts, then an install into a fresh Debian 12 minbase root
# (debootstrap, entered with chroot) where apt resolves its dependencies and
# its scripts run without systemd; an upgrade that keeps the user's master
# startup file; a removal that deletes every service through KVRRemove and
# keeps the user's files; a purge that leaves nothing. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" "$@"; fi
./scripts/install-deps.sh debootstrap

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/kvr_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$PWD/$build"/kvr_*.deb)"
echo "== $deb"

fail() { echo "FAILED: $*" >&2; exit 1; }

# Contents and scripts.
contents="$(dpkg-deb -c "$deb")"
for f in ./opt/kvr/kvr ./opt/kvr/KVRMgr ./opt/kvr/KVRRemove ./opt/kvr/kvrsc ./opt/kvr/KVR-User-Manual.html \
         ./opt/kvr/share/kvr.ini.default ./lib/systemd/system/kvr-services.service \
         ./usr/share/applications/kvrmgr.desktop ./usr/share/polkit-1/actions/com.kestrovane.kvrmgr.policy; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done
grep -q " ./opt/kvr/kvr.ini\$" <<<"$contents" && fail "the package must not carry kvr.ini (an upgrade would replace it)"
control="$(mktemp -d)"
dpkg-deb -e "$deb" "$control"
for s in postinst prerm postrm; do
  [ -x "$control/$s" ] || fail "maintainer script $s missing"
  sh -n "$control/$s" || fail "$s does not parse"
done
grep -q "KVRRemove remove_all_services" "$control/prerm" || fail "prerm does not remove the services"
grep -q "^Depends:.*libqt6widgets6" "$control/control" || fail "no dependency on Qt"
rm -rf "$control"

# A throw-away Debian 12 root.
root="$PWD/build/pkgroot"
cleanup() {
  for m in dev/pts dev sys proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  return 0
}
trap cleanup EXIT
cleanup
rm -rf "$root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
cp "$deb" "$root/tmp/"
name="$(basename "$deb")"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q --no-install-recommends "/tmp/$name" >/dev/null || fail "apt-get install"

echo "== installed"
for f in /opt/kvr/kvr /opt/kvr/KVRMgr /opt/kvr/KVRRemove /opt/kvr/kvrsc /opt/kvr/KVR-User-Manual.html \
         /lib/systemd/system/kvr-services.service; do
  [ -e "$root$f" ] || fail "$f missing after install"
done
grep -q "^FirstTimeRun=True" "$root/opt/kvr/kvr.ini" || fail "master startup file not laid down"
grep -q "^InstallDir=/opt/kvr" "$root/opt/kvr/kvr.ini" || fail "master startup file names another folder"
grep -q "^UserManualFilename=KVR-User-Manual.html" "$root/opt/kvr/kvr.ini" || fail "master file does not name the manual"
[ -L "$root/etc/systemd/system/multi-user.target.wants/kvr-services.service" ] || fail "unit not enabled"
[ -d "$root/var/lib/kvr" ] || fail "platform root missing"
in_root sh -c 'ldd /opt/kvr/KVRMgr | grep -q "not found"' && fail "KVRMgr misses a library"

# The user's instances: the master and one more, as the manager leaves them.
in_root /opt/kvr/kvrsc create KVR_Master "Kestrovane Device Server - Master" /opt/kvr/kvr >/dev/null
in_root /opt/kvr/kvrsc create KVR_Lab "Kestrovane Device Server - Lab" /opt/kvr/Lab/kvr >/dev/null
mkdir -p "$root/opt/kvr/Lab"
echo "user's log" > "$root/opt/kvr/Lab/kvr.log"
sed -i 's/^FirstTimeRun=True/FirstTimeRun=False/; s/^NumberofInstancesInstalled=0/NumberofInstancesInstalled=1/; s/^InstanceNamesList=/InstanceNamesList=Lab/' \
  "$root/opt/kvr/kvr.ini"

echo "== upgrade (reinstall)"
in_root apt-get install -y -q --reinstall "/tmp/$name" >/dev/null || fail "reinstall"
grep -q "^InstanceNamesList=Lab" "$root/opt/kvr/kvr.ini" || fail "an upgrade replaced the master startup file"
[ "$(in_root /opt/kvr/kvrsc list | grep -c KVR_)" = 2 ] || fail "an upgrade removed services"

echo "== remove"
in_root apt-get remove -y -q kvr >/dev/null || fail "remove"
[ -e "$root/opt/kvr/kvrsc" ] && fail "programs left after remove"
[ -e "$root/lib/systemd/system/kvr-services.service" ] && fail "unit left after remove"
services="$(KVR_PLATFORM_ROOT="$root/var/lib/kvr" "$build/tools/kvrsc" list)"
grep -q KVR_ <<<"$services" && fail "services left after remove: $services"
[ -f "$root/opt/kvr/Lab/kvr.log" ] || fail "remove deleted the user's instance folder"
[ -f "$root/opt/kvr/kvr.ini" ] || fail "remove deleted the master startup file"

echo "== purge"
in_root apt-get install -y -q "/tmp/$name" >/dev/null || fail "install again"
in_root /opt/kvr/kvrsc create KVR_Lab "Kestrovane Device Server - Lab" /opt/kvr/Lab/kvr >/dev/null
in_root apt-get purge -y -q kvr >/dev/null || fail "purge"
[ -e "$root/opt/kvr" ] && fail "/opt/kvr left after purge"
[ -e "$root/var/lib/kvr" ] && fail "/var/lib/kvr left after purge"
[ -e "$root/etc/systemd/system/multi-user.target.wants/kvr-services.service" ] && fail "unit link left after purge"
echo "Package test passed."
