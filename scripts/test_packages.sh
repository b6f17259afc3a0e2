#!/usr/bin/env bash
# The Debian package and what is in packaging/, as root on Debian: lintian, the unit's exposure, man
# page, completions; then the package in a fresh root of its own (kept in build/debian-root.tar):
# installed, run by the init script under BusyBox, upgraded, removed, installed again, purged.
# The commands of docs/integration.md are run as they are printed there, until a video arrives.
#
#   scripts/test_packages.sh [--foreign]    with --foreign also the packages for armhf and arm64, in
#                                           roots of theirs under qemu-user (first time: 5 min more)
#
# Everything runs in namespaces of its own: mounts, processes and ports end with the script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/packages.sh

root_tar=build/debian-root.tar
first=1.0.0 second=1.0.1         # versions of the two packages
architecture=$(dpkg --print-architecture)
balancer=192.0.2.1               # built in, as on the page
python=/usr/bin/python3          # the GStreamer bindings belong to the system's interpreter
arguments="-d -v 'My Maker' -m Cam -s 'rtsp://u:p%41@127.0.0.1:5540/a{1-2}?x=1&y=\\\$z;#'"
words=$'-d\n-v\nMy Maker\n-m\nCam\n-s\nrtsp://u:p%41@127.0.0.1:5540/a{1-2}?x=1&y=$z;#'
loop=/run/camera-agent.pid agent=/run/camera-agent-child.pid status=/run/camera-agent/status
cloud_id=/var/lib/camera-agent/cloud.id

main() {
    case ${1:-} in
        inside | system | foreign)
            work=$2
            root=$work/root built=$work/camera-agent-$first
            "$1" "${@:3}"
            return ;;
    esac
    umask 022                    # packages have the modes of the folders that they are made from
    ensure_packages cmake ninja-build g++ lintian mandoc man-db groff systemd mmdebstrap zsh \
        bash-completion iproute2 util-linux procps python3 python3-gi ffmpeg \
        gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
        gstreamer1.0-plugins-bad
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    make_packages
    step "lintian" lintian --allow-root --fail-on error,warning "$work"/*_"$first"_*.deb
    step "exposure at most 2.0" exposure
    step "man pages" man_pages
    step "completion, bash" complete_bash
    step "completion, zsh" complete_zsh
    # A chroot whose root is no mount point, for one, cannot.
    if ! unshare --net --mount --pid --fork true 2>/dev/null; then
        echo "left out: all that installs the package (needs namespaces of mounts and processes)"
        return
    fi
    step "fresh root" make_root $root_tar --variant=minbase --include=systemd,busybox-static
    chmod 755 "$work"            # the agent's user passes through it
    timeout -k 10 400 unshare --net --mount --pid --fork --kill-child "$0" inside "$work"
    if [[ ${1:-} == --foreign ]]; then
        foreign_package arm armhf
        foreign_package aarch64 arm64
    fi
    under_systemd
    echo "packages: everything passed in $SECONDS s"
}

# step NAME COMMAND...: its output is shown when it fails.
step() {
    local name=$1 log=$work/log.step code=0
    shift
    set +e                       # in a condition "set -e" would not hold for the command
    (set -e; "$@") >"$log" 2>&1
    code=$?
    set -e
    if ((code)); then
        cat "$log" >&2
        fail "$name"
    fi
    echo "ok: $name"
}

fail() {
    echo "FAILED: $1" >&2
    exit 1
}

# page SECTION PROMPT: the commands printed there, "#" for those of root, "$" for the others.
page() {
    awk -v section="## $1." -v prompt="$2 " '
        /^#+ / && !block { inside = index($0, section) == 1 }
        /^```/ { block = !block; next }
        inside && block && (more || index($0, prompt) == 1) {
            print more ? $0 : substr($0, 3)
            more = /\\$/
        }' docs/integration.md | sed "s/_amd64/_$architecture/"
}

# Built as the page says; the second by changing the version alone.
make_packages() {
    local version
    built=$work/camera-agent-$first
    ensure_packages $(page 1 '#' | sed 's/.*install //')
    git ls-files -z | tar --null -T - --transform "s,^,camera-agent-$first/," -czf "$built.tar.gz"
    step "page: build" page_runs "$work" "$(page 1 '$')"
    step "page: files for an init script" page_runs "$built" "$(page 2b '$')"
    for version in $first $second; do
        cpack --config "$built/build/release/CPackConfig.cmake" -D CPACK_PACKAGE_VERSION=$version \
            -B "$work" >"$work/log" || { cat "$work/log" >&2; fail "cpack"; }
    done
}

# page_runs FOLDER COMMANDS
page_runs() { (cd "$1" && bash -exc "$2"); }

exposure() {
    systemd-analyze security --offline=true --threshold=20 \
        "$built/build/release/packaging/debian/camera-agent.service"
}

man_pages() {
    local page warnings
    for page in packaging/man/*.8; do
        mandoc -T lint -W warning "$page"
        warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
        if [[ -n $warnings ]]; then echo "$warnings"; return 1; fi
    done
}

complete_bash() {
    bash -c '
        . /usr/share/bash-completion/bash_completion
        . packaging/completion/camera-agent.bash
        compopt() { :; }
        # tries WORDS WANTED: what is offered for the last word
        tries() {
            COMP_LINE=$1 COMP_POINT=${#1} COMPREPLY=()
            read -ra COMP_WORDS <<<"$1"
            if [[ $1 == *" " ]]; then COMP_WORDS+=(""); fi
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _camera_agent "${COMP_WORDS[0]}"
            [[ ${COMPREPLY[*]} == "$2" ]] || { echo "$1: ${COMPREPLY[*]}, not $2"; exit 1; }
        }
        tries "camera-agent --st" "--stream= --status-file="
        tries "camera-agent -p " 8282
        tries "camera-agent -s r" rtsp://
        tries "camera-agent -c packaging/comp" packaging/completion
        tries "camera-agent --conn" ""
        tries "camera-agent-check --conn" --connect'
}

# In a terminal of its own, since zsh completes nowhere else.
complete_zsh() {
    local seen
    seen=$(zsh -f -c '
        zmodload zsh/zpty
        zpty -b z "TERM=dumb zsh -f -i"
        zpty -w z "PS1= ; fpath=($PWD/packaging/completion \$fpath); autoload compinit; compinit -u -D"
        zpty -w z "zstyle \":completion:*\" list-colors; setopt no_beep; echo rea\"\"dy"
        zpty -r -m z line "*ready*"
        zpty -w -n z "camera-agent --leg"$'"'\t'"'
        zpty -w -n z " -p "$'"'\t'"'
        sleep 2
        zpty -r -t z line; while zpty -r -t z more; do line+=$more; done
        zpty -d z; print -r -- "$line"')
    [[ $seen == *--legacy-add*8282* ]] || { echo "$seen"; return 1; }
}

# make_root TAR OPTION...: of mmdebstrap
make_root() {
    local tar=$1 site suite
    shift
    if [[ ! -f $tar ]]; then
        # The mirror that this machine has.
        read -r site suite < <(apt-get indextargets --format '$(SITE) $(RELEASE)' \
            'Identifier: Packages' 'Label: Debian')
        timeout 500 mmdebstrap "$@" "$suite" "$tar.new.tar" "$site"
        mv "$tar.new.tar" "$tar"
    fi
}

# Debian in memory, with the packages in /root.
fresh_root() {
    mount --make-rprivate /
    mkdir -p "$root"
    mount -t tmpfs -o mode=755 none "$root"
    tar -C "$root" -xf $root_tar --exclude='./dev/*'
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755 none "$root/run"
    mount -t tmpfs -o mode=755 none "$root/dev"
    local device
    for device in null zero full random urandom tty ptmx; do
        touch "$root/dev/$device"
        mount --bind "/dev/$device" "$root/dev/$device"
    done
    cp "$work"/*.deb "$root/root"
    ip link set lo up
    ip address add $balancer dev lo
}

# cloud ID [COMMAND...]: in the background; COMMAND puts it into other namespaces
cloud() {
    local id=$1
    shift
    "$@" $python tools/simulators/cloud.py --host $balancer --cloud-id "$id" >"$work/cloud" 2>&1 &
    within 30 "the cloud" grep -q ^ready "$work/cloud"
}

# camera [COMMAND...]: the page's
camera() {
    "$@" $python tools/simulators/camera.py --port 554 --path /live --user user \
        --password password >"$work/camera" 2>&1 &
    within 30 "the camera" grep -q ^ready "$work/camera"
}

# video ID [COMMAND...]: what the cloud shows is what the camera sends
video() {
    within 30 "a registration" grep -q "registered $1/1 " "$work/cloud"
    "${@:2}" timeout 60 $python tools/simulators/compare_play.py \
        rtsp://user:password@127.0.0.1:554/live "rtsp://$balancer:8554/$1/1" --frames 30
}

page_prepare() {
    grep -m 1 '^CAMERA_AGENT_ARGS=' docs/integration.md >"$root/root/line"
    cp "$built/camera-agent.tar" "$root/root"
    echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/yes"
}

# page_on_device RUN SECTION [PATTERN]: root's lines, less those that match, and less the logs. Both
# editors write the line of arguments that the page shows.
page_on_device() {
    "$1" sh -exc "cd /root
        editor() { grep -v ^CAMERA_AGENT_ARGS= \$1 >rest; cat rest line >\$1; }
        vi() { editor \$1; }
        $(page "$2" '#' | grep -v -e "${3:-^$}" -e '^journalctl' -e '^logread')"
}

# Process 1 of the new namespaces.
inside() {
    mount -t proc proc /proc
    fresh_root
    in_root busybox mkdir /bb
    in_root busybox --install -s /bb
    cloud first-cloud-id-0001
    local cloud=$!

    step "install" dpkg_i $first
    step "the user and the modes" modes
    step "no arguments, no start" unconfigured
    printf 'CAMERA_AGENT_ARGS="%s"\n' "$arguments" >"$root/etc/default/camera-agent"
    step "init script: start" starts
    step "init script: second start refused" second_start
    step "init script: an agent that is killed is followed by another" killed_agent
    step "init script: a loop that is killed leaves nobody behind" killed_loop
    step "init script: stop" stops
    kill $cloud
    wait $cloud || true
    cloud other-cloud-id-0002
    step "upgrade, remove, install again: cloud ID and arguments stay" reinstall
    step "purge" purge
    camera
    step "page: a service with BusyBox, and its video" page_busybox
}

page_busybox() {
    in_root userdel camera-agent
    page_prepare
    page_on_device in_root 2b ^adduser    # Debian's BusyBox has none
    video other-cloud-id-0002
    page_on_device in_root 5
    page_on_device in_root 6 ^apt-get
    within 20 "status file" test -e "$root$status"
    in_root /etc/init.d/S99camera-agent status | grep "is running"
    in_root /etc/init.d/S99camera-agent stop
}

in_root() {
    # BusyBox's programs come first in the script that it runs.
    env -i PATH=/bb:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive \
        chroot "$root" "$@"
}

dpkg_in_root() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive \
        chroot "$root" dpkg "$@"
}

dpkg_i() {
    dpkg_in_root --force-confold -i "/root/camera-agent_$1_$architecture.deb"
}

init() {
    in_root sh /etc/init.d/camera-agent "$1"
}

# within SECONDS WHAT COMMAND...
within() {
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" 2>/dev/null; do
        if ((SECONDS >= deadline)); then fail "not within its time: $what"; fi
        sleep 0.1
    done
}

modes() {
    in_root id camera-agent
    [[ $(in_root stat -c '%a %U' /etc/default/camera-agent) == "600 root" ]]
    [[ -L $root/etc/systemd/system/multi-user.target.wants/camera-agent.service ]]
    cp "$root/usr/share/doc/camera-agent/examples/camera-agent.init" "$root/etc/init.d/camera-agent"
}

unconfigured() {
    local code=0
    init start || code=$?
    ((code == 6))
    [[ ! -e $root$loop ]]
}

running() { [[ $(readlink "/proc/$(cat "$root$agent")/exe") == */usr/sbin/camera-agent ]]; }

# How many processes run the agent.
agents() {
    local exe count=0
    for exe in /proc/[0-9]*/exe; do
        if [[ $(readlink "$exe") == */usr/sbin/camera-agent* ]]; then count=$((count + 1)); fi
    done
    echo $count
}

starts() {
    init start
    within 20 "cloud.id" test -s "$root$cloud_id"
    within 20 "status file" test -e "$root$status"
    [[ $(in_root stat -c '%a %U' /var/lib/camera-agent) == "700 camera-agent" ]]
    [[ $(in_root stat -c '%U' $cloud_id) == camera-agent ]]
    [[ $(tr '\0' '\n' <"/proc/$(cat "$root$agent")/cmdline") == *"$words" ]]
    [[ $(awk '/^Uid/ { print $2 }' "/proc/$(cat "$root$agent")/status") != 0 ]]
}

second_start() {
    local before code=0
    before=$(cat "$root$loop")
    init start || code=$?
    ((code == 1)) && [[ $(cat "$root$loop") == "$before" && $(agents) == 1 ]]
}

killed_agent() {
    local before
    before=$(cat "$root$agent")
    echo 1 >"$root$status"
    kill -KILL "$before"
    within 3 "the stale status file is removed" test ! -e "$root$status"
    [[ $(agents) == 0 ]]         # it pauses
    within 20 "another agent" running
    [[ $(cat "$root$agent") != "$before" ]]
}

killed_loop() {
    kill -KILL "$(cat "$root$loop")"
    init start
    within 20 "another agent" running
    [[ $(agents) == 1 ]]
}

stops() {
    within 20 "status file" test -e "$root$status"
    local began=$EPOCHREALTIME
    init stop
    echo "took $(((${EPOCHREALTIME/./} - ${began/./}) / 1000)) ms"
    [[ $(agents) == 0 && ! -e $root$status && ! -e $root$loop && ! -e $root$agent ]]
    init start
    init stop                    # in the agent's first moments, or before them
    [[ $(agents) == 0 && ! -e $root$status && ! -e $root$loop ]]
}

same_identity() {
    [[ $(cat "$root$cloud_id") == first-cloud-id-0001* ]]
    grep -q 'My Maker' "$root/etc/default/camera-agent"
}

reinstall() {
    dpkg_i $second
    [[ $(in_root dpkg-query -W -f '${Version}' camera-agent) == "$second" ]]
    same_identity
    dpkg_in_root -r camera-agent
    [[ ! -e $root/usr/sbin/camera-agent ]]
    same_identity
    dpkg_i $first
    same_identity
    init start
    within 20 "status file" test -e "$root$status"
    init stop
    same_identity
}

purge() {
    dpkg_in_root -P camera-agent
    rm "$root/etc/init.d/camera-agent"   # put there by hand
    local left
    left=$(find "$root" -xdev -name '*camera-agent*' ! -path "$root/root/*" ! -path "$root/proc/*")
    [[ -z $left ]] || { echo "$left"; return 1; }
}

# foreign_package PRESET ARCHITECTURE
foreign_package() {
    local root_tar=build/debian-root-$2.tar
    ensure_packages qemu-user-static binfmt-support arch-test g++-arm-linux-gnueabihf \
        g++-aarch64-linux-gnu
    update-binfmts --enable
    step "$2: fresh root" make_root "$root_tar" --variant=essential --architectures="$2" \
        --include=systemd-standalone-sysusers
    step "$2: package" foreign_build "$1"
    timeout -k 10 200 unshare --net --mount --pid --fork --kill-child "$0" foreign "$work" "$2"
}

foreign_build() {
    cmake --preset "$1" -B "build/packages-$1" -DCAMERA_AGENT_VERSION=$first \
        -DCAMERA_AGENT_BALANCER_ADDRESS=$balancer
    cmake --build "build/packages-$1"
    cpack --config "build/packages-$1/CPackConfig.cmake" -B "$work"
}

# Process 1 of new namespaces, with the root of that architecture.
foreign() {
    architecture=$1 root_tar=build/debian-root-$1.tar
    mount -t proc proc /proc
    fresh_root
    cloud first-cloud-id-0001
    camera
    step "$1: install" dpkg_i $first
    step "$1: the user and the modes" modes
    step "$1: start, check, video, stop" foreign_life
    step "$1: purge" purge
}

foreign_life() {
    grep -m 1 '^CAMERA_AGENT_ARGS=' docs/integration.md >"$root/etc/default/camera-agent"
    init start
    video first-cloud-id-0001
    [[ $(cat "$root$status") == 1 ]]
    page_on_device in_root 5
    init stop
    [[ ! -e $root$status && -s $root$cloud_id && -z $(pgrep -f usr/sbin/camera-agent) ]]
}

# The same package with systemd as process 1 of further namespaces, where that can be.
under_systemd() {
    cgroup=/sys/fs/cgroup/systemd/camera-agent-test-$$
    # The unit has PrivateUsers=, which nobody may have in a chroot.
    if ! unshare --user true 2>/dev/null || ! mkdir "$cgroup" 2>/dev/null; then
        echo "left out: systemd as process 1 (needs user namespaces and /sys/fs/cgroup/systemd)"
        return
    fi
    trap end_system EXIT
    (
        echo $BASHPID >"$cgroup/cgroup.procs"
        exec timeout -k 5 200 unshare --net --mount --pid --ipc --uts --cgroup --fork \
            --kill-child "$0" system "$work"
    ) >"$work/system" 2>&1 &
    holder=$!
    within 60 "systemd runs" system_runs
    local beside=(nsenter -t "$system" -n timeout 200)
    cloud first-cloud-id-0001 "${beside[@]}"
    camera "${beside[@]}"
    step "systemd: installed, not started without arguments" system_install
    step "systemd: start, right arguments, nothing that it need not have" system_start
    step "systemd: an agent that is killed is followed by another" system_killed
    step "systemd: stop" system_stop
    step "systemd: upgrade restarts, what was disabled stays so" system_upgrade
    step "systemd: purge" system_purge
    step "page: a service with systemd, and its video" page_systemd "${beside[@]}"
}

page_systemd() {
    root=/proc/$system/root page_prepare
    page_on_device in_system 2a
    video first-cloud-id-0001 "$@"
    page_on_device in_system 5
    page_on_device in_system 6 '^/etc/init.d\|^tar'
    page_on_device in_system 7
}

# Becomes systemd in the fresh root.
system() {
    fresh_root
    mkdir "$root/dev/pts" "$root/dev/shm" "$root/old"
    mount -t devpts -o newinstance,ptmxmode=666 none "$root/dev/pts"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount -t tmpfs none "$root/sys/fs/cgroup"
    mkdir "$root/sys/fs/cgroup/systemd"
    mount -t cgroup -o none,name=systemd none "$root/sys/fs/cgroup/systemd"
    printf '[Unit]\nDescription=Test\nDefaultDependencies=no\n' >"$root/etc/systemd/system/own.target"
    cd "$root"
    pivot_root . old
    umount -l /old
    exec env -i container=lxc PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        /lib/systemd/systemd --system --unit=own.target </dev/null
}

system_runs() {
    local unshare
    unshare=$(pgrep -P "$holder") && system=$(pgrep -P "$unshare") &&
        [[ $(in_system systemctl is-system-running) == running ]]
}

in_system() {
    nsenter -t "$system" -m -p -n -i -u -C -r -w env -i LC_ALL=C DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

system_dpkg_i() {
    in_system dpkg --force-confold -i "/root/camera-agent_$1_$architecture.deb"
}

# shows PROPERTY: of the service
shows() { in_system systemctl show -P "$1" camera-agent; }

service_is() { [[ $(in_system systemctl is-active camera-agent) == "$1" ]]; }

system_install() {
    system_dpkg_i $first
    [[ $(in_system systemctl is-enabled camera-agent) == enabled ]]
    service_is inactive
    [[ $(shows Result) == exec-condition ]]
}

system_start() {
    printf 'CAMERA_AGENT_ARGS="%s"\n' "$arguments" |
        in_system sh -c 'cat >/etc/default/camera-agent'
    in_system systemctl start camera-agent
    within 20 "status file" in_system test -e $status
    local main
    main=$(shows MainPID)
    [[ $(in_system cat "/proc/$main/cmdline" | tr '\0' '\n') == *"$words" ]]
    in_system cat "/proc/$main/status" | grep -P 'CapBnd:\t0+$'
    in_system cat "/proc/$main/status" | grep -P 'Seccomp:\t2$'
    [[ $(in_system stat -c '%a %U' /var/lib/camera-agent) == "700 camera-agent" ]]
    [[ $(in_system stat -c '%a' $status) == 644 ]]
}

system_killed() {
    local before
    before=$(shows MainPID)
    in_system systemctl kill -s KILL camera-agent
    within 3 "the status file is removed" in_system test ! -e $status
    service_is activating        # it pauses
    within 20 "another agent" service_is active
    [[ $(shows MainPID) != "$before" ]]
}

system_stop() {
    within 20 "status file" in_system test -e $status
    in_system systemctl stop camera-agent
    service_is inactive
    in_system test ! -e $status
}

system_upgrade() {
    local before
    in_system systemctl start camera-agent
    before=$(shows MainPID)
    system_dpkg_i $second
    within 20 "another agent" service_is active
    [[ $(shows MainPID) != "$before" ]]
    in_system systemctl disable --now camera-agent
    system_dpkg_i $second
    service_is inactive
    [[ $(in_system systemctl is-enabled camera-agent) == disabled ]]
    [[ $(in_system cat $cloud_id) == first-cloud-id-0001 ]]
}

system_purge() {
    in_system dpkg -P camera-agent
    [[ -z $(in_system find / -xdev -name '*camera-agent*' ! -path '/root/*' ! -path '/proc/*') ]]
}

# The end of process 1 is that of all in its namespaces; the simulator outside notices by a signal.
end_system() {
    local pid
    if [[ -n ${system:-} ]]; then kill -KILL "$system" 2>/dev/null || true; fi
    for pid in $(jobs -p); do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    find "$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    rm -rf "$work"
}

main "$@"
