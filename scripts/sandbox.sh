#!/usr/bin/env bash
# Runs a command inside a private network made for it alone, so that the updater's
# broadcasts, the update-server fixture and the simulated devices never touch a real network.
#
#   scripts/sandbox.sh [--pc-addr ADDR/PREFIX[@IFACE]]... [--pc-no-ipv4] [--] COMMAND [ARG]...
#
# Layout (all of it disappears with the command):
#   "pc"  side: the namespace COMMAND runs in. Interface fwu0 = 10.99.0.10/24, plus lo.
#   "lan" side: a second namespace at the other end of the veth pair. Interface fwu1 holds
#               10.99.0.1/24 (update server) and 10.99.0.21-29/24 (simulated devices).
#   The update server's built-in host name resolves to 10.99.0.1, inside the sandbox only
#   (a private mount namespace with its own /etc/hosts).
#
# --pc-addr adds an address on the pc side (IFACE defaults to fwu0; an IFACE named fwu*
# that does not exist is created as one end of a veth pair whose other end, unaddressed, is
# up on the lan side, so that broadcasts leave it as from a real network card; "lo" is
# allowed too).
# --pc-no-ipv4 leaves fwu0 without its IPv4 address: the pc side then has no IPv4 address
# but loopback and those given with --pc-addr (FWU_PC_ADDRESS is then empty).
#
# Inside, these are exported:
#   FWU_SANDBOX        the pc side's network-namespace id (tests compare it with their own)
#   FWU_LAN_NETNS      path of the lan side's network namespace; scripts/in-lan.sh uses it
#   FWU_PC_ADDRESS     10.99.0.10
#   FWU_SERVER_ADDRESS 10.99.0.1
#   FWU_DEVICE_BASE    10.99.0.2   (device k, 1..9, is ${FWU_DEVICE_BASE}k)
#   FWU_UPDATE_HOST    the host name the program asks
#
# As root it uses plain namespaces; as another user, a user namespace mapped to root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
update_host=${FWU_UPDATE_HOST:-firmware-update.example.com}

if [ "${1:-}" != "--inner" ]; then
    source "$here/sandbox-lib.sh"
    if fwu_inside_sandbox; then
        echo "sandbox.sh: already inside a sandbox" >&2
        exit 2
    fi
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
    exec unshare "${userns[@]}" --net --mount --fork --kill-child -- "$0" --inner "$@"
fi
shift

pc_addrs=()
pc_address=10.99.0.10
while [ $# -gt 0 ]; do
    case "$1" in
        --pc-addr) pc_addrs+=("$2"); shift 2 ;;
        --pc-no-ipv4) pc_address=; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: sandbox.sh [--pc-addr ADDR/PREFIX[@IFACE]]... [--pc-no-ipv4] [--] COMMAND [ARG]..." >&2; exit 2; }

workdir=$(mktemp -d /tmp/fwu-sandbox.XXXXXX)
lan_pid=
cleanup() {
    [ -z "$lan_pid" ] || kill -KILL "$lan_pid" 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

ip link set lo up

# The lan side lives as long as this holder process. It must not hold our output open,
# or whoever reads it (ctest, a pipe) would wait for it.
unshare --net -- sleep infinity </dev/null >/dev/null 2>&1 &
lan_pid=$!
disown "$lan_pid"
for _ in $(seq 100); do
    [ "$(readlink /proc/$lan_pid/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.01
done
lan_netns=/proc/$lan_pid/ns/net
in_lan() { nsenter --net="$lan_netns" -- "$@"; }

ip link add fwu0 type veth peer name fwu1
ip link set fwu1 netns "$lan_pid"
[ -z "$pc_address" ] || ip addr add "$pc_address/24" dev fwu0
ip link set fwu0 up
in_lan ip link set lo up
in_lan ip addr add 10.99.0.1/24 dev fwu1
for k in 1 2 3 4 5 6 7 8 9; do
    in_lan ip addr add 10.99.0.2$k/24 dev fwu1
done
in_lan ip link set fwu1 up

for spec in "${pc_addrs[@]}"; do
    addr=${spec%@*}
    iface=fwu0
    [ "$addr" = "$spec" ] || iface=${spec#*@}
    if ! ip link show "$iface" >/dev/null 2>&1; then
        case "$iface" in
            fwu*)
                # Not a dummy interface: not every kernel has them.
                ip link add "$iface" type veth peer name "${iface}-lan"
                ip link set "${iface}-lan" netns "$lan_pid"
                in_lan ip link set "${iface}-lan" up
                ip link set "$iface" up ;;
            *) echo "sandbox.sh: no interface $iface" >&2; exit 2 ;;
        esac
    fi
    ip addr add "$addr" dev "$iface" nodad 2>/dev/null || ip addr add "$addr" dev "$iface"
done

# The update host resolves to the fixture, here only.
{ cat /etc/hosts 2>/dev/null; echo "10.99.0.1 $update_host"; } > "$workdir/hosts"
mount --bind "$workdir/hosts" /etc/hosts

# Wait until the veth pair carries traffic (IPv6 DAD does not matter: IPv4 only).
for _ in $(seq 200); do
    ip -br link show fwu0 | grep -q 'UP' && break
    sleep 0.01
done

FWU_SANDBOX=$(readlink /proc/self/ns/net)
export FWU_SANDBOX
export FWU_LAN_NETNS=$lan_netns
export FWU_PC_ADDRESS=$pc_address
export FWU_SERVER_ADDRESS=10.99.0.1
export FWU_DEVICE_BASE=10.99.0.2
export FWU_UPDATE_HOST=$update_host
export PATH="$here:$PATH"

set +e
"$@"
status=$?
set -e
exit $status
