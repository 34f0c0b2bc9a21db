# Which version of a dependency's Debian source package scripts/deps builds, and the
# stamps that record it. Sourced by scripts/deps and scripts/notices, not run.
#
# A dependency is built at the version deps.manifest pins while that version is in the
# source index, else at the newest version the index holds, and the log says so. Its stamp
# ($STAMPS/NAME-VERSION[-rRECIPE]) is named after the version built and records the pinned
# one, so that a run with the same pin and recipe knows the work is done, and the image's
# notices name what was built.

# Raised whenever a build_NAME function of scripts/deps or its recipe files change what it
# installs (miniaudio 2: the MP3 decoder without SIMD, third_party/miniaudio_config.h).
declare -A RECIPE=([ffmpeg]=2 [fonts]=2 [miniaudio]=2)

# The versions of source package $1 in the index, one a line.
source_versions() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'
}

# Prints the version of source package $1 to build for the pinned version $2: the pinned
# one when the index holds it, else the newest there (logged). Fails when there is none.
choose_version() {
    local pkg=$1 pinned=$2 versions v newest=
    versions=$(source_versions "$pkg")
    if grep -qxF -- "$pinned" <<< "$versions"; then
        echo "$pinned"
        return 0
    fi
    for v in $versions; do
        if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done
    if [ -z "$newest" ]; then
        echo "deps: the source index holds no version of $pkg" >&2
        return 1
    fi
    printf '== %s\n' "deps: $pkg $pinned has left the source index; building $newest, the newest there, instead" >&2
    echo "$newest"
}

# The stamp file for dependency $2 built at version $3 with recipe revision $4 in folder $1.
stamp_path() {
    echo "$1/$2-${3//[:\/]/_}${4:+-r$4}"
}

# Records in folder $1 that dependency $2, pinned at $3, was built at $4 with recipe $5.
write_stamp() {
    printf 'pinned %s\nbuilt %s\nrecipe %s\n' "$3" "$4" "$5" > "$(stamp_path "$1" "$2" "$4" "$5")"
}

# Prints the version dependency $2 was built at for pin $3 and recipe $4, from its stamp
# in folder $1; fails when no stamp records that pin and recipe. A stamp without records
# (an earlier form) is named after the pinned version it was built at.
built_version() {
    local dir=$1 name=$2 pinned=$3 recipe=$4 f
    f=$(stamp_path "$dir" "$name" "$pinned" "$recipe")
    if [ -f "$f" ] && ! grep -q '^pinned ' "$f"; then
        echo "$pinned"
        return 0
    fi
    for f in "$dir/$name"-*; do
        [ -f "$f" ] || continue
        if [ "$(sed -n 's/^pinned //p' "$f")" = "$pinned" ] && [ "$(sed -n 's/^recipe //p' "$f")" = "$recipe" ]; then
            sed -n 's/^built //p' "$f"
            return 0
        fi
    done
    return 1
}
