#!/usr/bin/env bash
# Cases for what ships beside the program: the man page and the Debian package. Each works in a
# fresh directory of its own.
# Usage: documents.sh CASE SOURCE_DIR BUILD_DIR CMAKE CPACK
set -euo pipefail

case_name=$1
source_dir=$2
build_dir=$3
cmake=$4
cpack=$5
man_page=$build_dir/simple_ssd_write_fp.1

work=$(mktemp -d "${TMPDIR:-/tmp}/simple_ssd_write_fp.$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

die() {
    echo "FAIL [$case_name]: $*" >&2
    exit 1
}

skip() {
    echo "SKIP [$case_name]: $*"
    exit 77
}

need() { # COMMAND PACKAGE
    command -v "$1" >/dev/null || skip "needs $1 (package $2)"
}

lint() { # PAGE: both formatters read it without a warning
    mandoc -T lint -W warning "$1" >lint 2>&1 || { cat lint >&2; die "mandoc found faults in $1"; }
    [[ ! -s lint ]] || { cat lint >&2; die "mandoc warned on $1"; }
    groff -man -ww -z "$1" 2>lint || { cat lint >&2; die "groff failed on $1"; }
    [[ ! -s lint ]] || { cat lint >&2; die "groff warned on $1"; }
}

# As the build takes it: the packager's SOURCE_DATE_EPOCH, or the date of the commit built.
release_date() {
    date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}" +%F
}

# The page is made from the build's own values: this build's, and a small build's, which speaks
# of its own run and not of the default one. Both lint clean, and no placeholder is left.
case_man_page_lints() {
    need mandoc mandoc
    need groff groff-base
    lint "$man_page"
    lint "$build_dir/simple_ssd_write_fp_watch.1"
    lint "$build_dir/simple_ssd_write_fp_watch.5"
    "$cmake" -S "$source_dir" -B small -DBUFFER_SIZE=10000 -DWRITE_COUNT=7 >log 2>&1 ||
        { cat log >&2; die "configuring a small build failed"; }
    lint small/simple_ssd_write_fp.1
    ! grep -n '@' small/simple_ssd_write_fp.1 >&2 || die "a placeholder is left in the page"
    local fact
    for fact in 'The file is 70 kB (70000 bytes): a payload of 10000' 'written 7 times' \
        '1118850 bytes in all' 'bs=10000 count=7' "$(release_date)"; do
        grep -qF -- "$fact" small/simple_ssd_write_fp.1 || die "the small build's page lacks '$fact'"
    done
    ! grep -n '40000000000\|40157911321\|4000 times\|count=4000' small/simple_ssd_write_fp.1 >&2 ||
        die "the small build's page speaks of the default run"
}

# A man page's section as one line of plain text: rendered without line breaks, bold and
# underline taken out, blanks squeezed.
section_text() { # PAGE SECTION
    mandoc -T ascii -O width=1000 "$1" | sed 's/.\x08//g' |
        awk -v section="$2" '/^[A-Z][A-Z ]*$/ { inside = $0 == section; next } inside' |
        tr -s ' \n' '  '
}

# Each fixed text of the messages in SOURCES (tests/code_messages.py, with its --except options)
# that the man page's DIAGNOSTICS lacks, one a line.
undocumented_messages() { # PAGE CODE-MESSAGES-ARGUMENTS...
    section_text "$1" DIAGNOSTICS >diagnostics
    [[ -s diagnostics ]] || die "$1 has no DIAGNOSTICS"
    python3 "$source_dir/tests/code_messages.py" "${@:2}" >messages_in_code ||
        die "cannot read the messages in the code"
    [[ -s messages_in_code ]] || die "no messages found in the code"
    local text
    while IFS= read -r text; do
        text=$(tr -s ' ' <<<"$text")
        grep -qF -- "$text" diagnostics || printf '%s\n' "$text"
    done <messages_in_code
}

# DIAGNOSTICS lists every message the benchmark can give: each fixed text of its messages in the
# code is found there. The usage and version texts are no messages.
case_benchmark_messages_listed() {
    need mandoc mandoc
    need python3 python3
    local missing
    missing=$(undocumented_messages "$man_page" --except usage --except version --except roughly \
        "$source_dir/simple_ssd_write_fp.cpp")
    [[ -z $missing ]] || die "DIAGNOSTICS lacks these texts of the benchmark's messages:
$missing"
}

# The same for the watcher: the sources that say its messages (the others make the summary, the
# tables, the JSON and the picture's script), less the summary's and a repetition's lines, the
# help text and, of the picture's source, all but running gnuplot.
case_watcher_messages_listed() {
    need mandoc mandoc
    need python3 python3
    local page=$build_dir/simple_ssd_write_fp_watch.1 watch=$source_dir/watch
    undocumented_messages "$page" --except holds_a_path --except brief_line --except repeat_runs --except help_text \
        --except option_table --except synopsis \
        "$watch/main.cpp" "$watch/files.cpp" "$watch/outputs.cpp" "$watch/target.cpp" "$watch/child.cpp" \
        "$watch/options.cpp" "$watch/timeline.cpp" >missing
    undocumented_messages "$page" --only last_line_of --only why_cut_short --only wait_for_gnuplot --only draw \
        --only draw_into "$watch/picture.cpp" >>missing
    [[ ! -s missing ]] || die "DIAGNOSTICS lacks these texts of the watcher's messages:
$(cat missing)"
}

# hardening-check passes, with two allowances for what no flag can change. Fortify checks only
# calls whose destination size is known, and leaves plain those it proves safe when compiling:
# the only unprotected ones left are libstdc++'s inline memcpy and memmove of strings, and poll,
# read and readlinkat into fixed arrays, and a binary with no checked call reads as "no". Control-flow protection
# is asked for only where this Debian's dpkg-buildflags gives it.
hardened() { # BINARY
    local allowances=()
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | grep -q fcf-protection ||
        allowances+=(--nocfprotection)
    hardening-check -v "${allowances[@]}" "$1" >hardening 2>&1 && return 0
    cat hardening >&2
    grep -q '^ Fortify Source functions: no, only unprotected functions found!$' hardening &&
        grep -q $'^\tunprotected: memcpy$' hardening &&
        ! grep $'^\tunprotected: ' hardening | grep -vqE $'^\tunprotected: (memcpy|memmove|poll|read|readlinkat?)$' &&
        [[ $(grep ': no' hardening | grep -vc '(ignored)$') -eq 1 ]]
}

# The package is built as the package preset builds it, and holds what a Debian package of this
# tool should: both binaries, hardened as Debian's own, the man page gzipped and under both names,
# the watcher's pages of sections 1 and 5 as built, the copyright and changelog, the fields.
case_package_contents() {
    need dpkg-deb dpkg
    need dpkg-shlibdeps dpkg-dev
    need lintian lintian
    need hardening-check devscripts
    "$cmake" -S "$source_dir" -B build --preset package >log 2>&1 || { cat log >&2; die "configure failed"; }
    "$cmake" --build build >log 2>&1 || { cat log >&2; die "build failed"; }
    (cd build && "$cpack" -G DEB >log 2>&1) || { cat build/log >&2; die "cpack failed"; }

    local deb name=simple-ssd-write-fp
    deb=build/${name}_1.0-1_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || die "no $deb; found: $(ls build/*.deb 2>/dev/null)"

    dpkg-deb -c "$deb" | awk '$1 ~ /^l/ {print $(NF - 2)} $1 ~ /^-/ {print $NF}' | sort >files
    sort >expected_files <<FILES
./usr/bin/simple_ssd_write_fp
./usr/bin/simple_ssd_write_fp_timed_sync
./usr/bin/simple_ssd_write_fp_watch
./usr/share/doc/$name/changelog.Debian.gz
./usr/share/doc/$name/copyright
./usr/share/man/man1/simple_ssd_write_fp.1.gz
./usr/share/man/man1/simple_ssd_write_fp_timed_sync.1.gz
./usr/share/man/man1/simple_ssd_write_fp_watch.1.gz
./usr/share/man/man5/simple_ssd_write_fp_watch.5.gz
FILES
    diff expected_files files >&2 || die "the package holds other files than expected"

    [[ $(dpkg-deb -f "$deb" Package) == "$name" ]] || die "the package is not named $name"
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || die "Depends does not name libc6"
    [[ $(dpkg-deb -f "$deb" Recommends) == gnuplot-nox ]] || die "the package does not recommend gnuplot-nox"
    dpkg-deb -f "$deb" Description >description
    [[ $(head -1 description) == "sequential write benchmark for solid-state drives" ]] ||
        die "the short description is '$(head -1 description)'"
    [[ $(wc -l <description) -ge 3 ]] || die "the long description is missing"

    dpkg-deb -x "$deb" root
    zcat root/usr/share/man/man1/simple_ssd_write_fp.1.gz | cmp -s - build/simple_ssd_write_fp.1 ||
        die "the packaged man page is not the one the build made"
    local section
    for section in 1 5; do
        zcat "root/usr/share/man/man$section/simple_ssd_write_fp_watch.$section.gz" |
            cmp -s - "build/simple_ssd_write_fp_watch.$section" ||
            die "the packaged simple_ssd_write_fp_watch($section) is not the one the build made"
    done
    [[ $(readlink root/usr/share/man/man1/simple_ssd_write_fp_timed_sync.1.gz) == simple_ssd_write_fp.1.gz ]] ||
        die "the timed-sync binary's man page does not lead to the page"
    grep -qF "$(sed -n 3p "$source_dir/LICENSE")" "root/usr/share/doc/$name/copyright" ||
        die "the copyright file lacks the license"
    local binary
    for binary in simple_ssd_write_fp simple_ssd_write_fp_timed_sync simple_ssd_write_fp_watch; do
        [[ $(file -b "root/usr/bin/$binary") == *", stripped"* ]] || die "$binary is not stripped"
        hardened "root/usr/bin/$binary" || die "$binary is not hardened"
    done

    TMPDIR=$work lintian "$deb" >lint 2>&1 || true
    cat lint
    ! grep -q '^E:' lint || die "lintian reports errors"
    ! grep -q 'hardening-' lint || die "lintian finds the binaries' hardening lacking"
}

# ./dependencies: --help and -h give the usage on standard output, status 0; any other argument
# but --tests, an empty one too, is refused with 2 before anything is installed. apt-get asks
# nothing: through sudo, DEBIAN_FRONTEND goes on sudo's command line, which its env_reset keeps.
# Fakes of apt-get and sudo say how they were called.
case_dependencies_arguments() {
    cp "$source_dir/dependencies" ./dependencies
    mkdir fake
    chmod 777 "$work"
    printf '#!/bin/sh\necho "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND-})" >>%q/calls\n' "$work" >fake/apt-get
    printf '#!/bin/sh\necho "sudo $*" >>%q/calls\n' "$work" >fake/sudo
    chmod 755 fake/apt-get fake/sudo
    local fake_path=$work/fake:$PATH status argument
    for argument in --help -h; do
        status=0
        PATH=$fake_path ./dependencies "$argument" >out 2>err || status=$?
        [[ $status -eq 0 && $(head -1 out) == 'usage: ./dependencies [--tests]' && ! -s err ]] ||
            die "./dependencies $argument gave status $status: $(cat out err)"
    done
    while IFS= read -r argument; do
        status=0
        eval "PATH=\$fake_path ./dependencies $argument" >out 2>err || status=$?
        [[ $status -eq 2 && ! -s out ]] && grep -q '^usage: ./dependencies \[--tests\]$' err ||
            die "./dependencies $argument gave status $status: $(cat out err)"
    done <<'ARGUMENTS'
''
--bogus
--tests --tests
--tests ''
-x
ARGUMENTS
    [[ ! -e calls ]] || die "a refused argument ran: $(cat calls)"

    local as_user=()
    if [[ $(id -u) -eq 0 ]]; then
        PATH=$fake_path ./dependencies >out 2>err || die "./dependencies as root failed: $(cat out err)"
        grep -qx 'apt-get -y update (DEBIAN_FRONTEND=noninteractive)' calls &&
            grep -qx 'apt-get -y install --no-install-recommends .* (DEBIAN_FRONTEND=noninteractive)' calls ||
            die "as root, apt-get was called so: $(cat calls)"
        rm calls
        command -v setpriv >/dev/null || skip "needs setpriv (package util-linux) to run as another user"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        # Where a directory above this one is closed to others, the fakes cannot be reached, and
        # the real sudo would be called in their place.
        "${as_user[@]}" sh -c 'test -x "$1/fake/sudo" && test -w "$1"' sh "$work" ||
            skip "the user nobody cannot reach the fake sudo in $work: a directory above it is closed to others (set TMPDIR to one it can reach)"
    fi
    "${as_user[@]}" env PATH="$fake_path" ./dependencies --tests >out 2>err || die "./dependencies through sudo failed: $(cat out err)"
    grep -qx 'sudo DEBIAN_FRONTEND=noninteractive apt-get -y update' calls &&
        grep -qx 'sudo DEBIAN_FRONTEND=noninteractive apt-get -y install --no-install-recommends .* libgtest-dev .*' calls ||
        die "through sudo, apt-get was called so: $(cat calls)"
}

"case_$case_name"
