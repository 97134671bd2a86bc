# Sourced by the A/B scripts. ab_tree AB REV puts the source tree of REV (a commit, or WORKTREE
# for the files as they stand, untracked ones that git does not ignore included) in AB/src-<id>
# and prints <id>. A commit's tree is extracted once and kept; the worktree's is copied anew.
ab_tree() {
  local ab=$1 rev=$2 id src
  if [ "$rev" = WORKTREE ]; then
    id=worktree
    src=$ab/src-$id
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$root" ls-files -z --cached --others --exclude-standard | \
      (cd "$root" && xargs -0 -I{} cp --parents {} "$src" 2>/dev/null || true)
  else
    id=$(git -C "$root" rev-parse --short=12 --verify "$rev^{commit}")
    src=$ab/src-$id
    if [ ! -d "$src" ]; then
      mkdir -p "$src"
      git -C "$root" archive "$id" | tar -x -C "$src"
    fi
  fi
  echo "$id"
}
