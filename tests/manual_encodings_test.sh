#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page's ENCODINGS section against the registry: every encoding
# is an entry, known there by its name and each of its aliases, and every
# entry is an encoding of the registry.
#
# Usage: manual_encodings_test.sh REGISTRY MANUAL
set -eu
registry=$1
manual=$2
sed -n '/^\.SH ENCODINGS$/,/^\.SH ENCODING NAMES$/p' "$manual" | sed 's/\\-/-/g' |
  awk -v registry="$registry" '
    # The section: its words (names are letters, digits, "-", "_" and "."),
    # and the names its entries (".TP" then ".B NAME") begin with.
    {
      if (after_tp && $1 == ".B") entry[$2] = 1
      after_tp = $0 == ".TP"
      line = $0
      gsub(/[^A-Za-z0-9_.-]+/, " ", line)
      n = split(line, w, " ")
      for (i = 1; i <= n; ++i) { sub(/\.$/, "", w[i]); word[w[i]] = 1 }
    }
    END {
      bad = 0
      # "encoding NAME key=value ...": the name, and the aliases of
      # "aliases=A,B".
      while ((getline r < registry) > 0) {
        sub(/#.*/, "", r)
        n = split(r, f, /[ \t]+/)
        if (f[1] == "") { for (i = 1; i < n; ++i) f[i] = f[i + 1]; --n }
        if (n < 2 || f[1] != "encoding") continue
        ++encodings
        m = 1
        names[1] = f[2]
        for (i = 3; i <= n; ++i)
          if (f[i] ~ /^aliases=/) {
            c = split(substr(f[i], 9), extra, ",")
            for (k = 1; k <= c; ++k) names[++m] = extra[k]
          }
        found = 0
        for (k = 1; k <= m; ++k) {
          known[names[k]] = 1
          if (names[k] in entry) found = 1
          if (!(names[k] in word)) {
            print "manual: no name " names[k] " (encoding " f[2] ")"
            bad = 1
          }
        }
        if (!found) { print "manual: no entry for encoding " f[2]; bad = 1 }
        delete names
      }
      for (e in entry)
        if (!(e in known)) { print "manual: entry " e " is no encoding of the registry"; bad = 1 }
      if (encodings == 0) { print "manual: no encodings read from " registry; bad = 1 }
      if (!bad) print "manual: all " encodings " encodings of the registry, with their names"
      exit bad
    }'
