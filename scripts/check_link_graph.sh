#!/usr/bin/env bash
# Fails when the targets' link graph has a cycle (two libraries that link each other, or a
# longer loop), and names the targets on it. The graph is the one `cmake --graphviz=FILE`
# writes; each edge's line ends in a comment "// from -> to" with the targets' names.
#   scripts/check_link_graph.sh build/link-graph/veltor.dot
set -euo pipefail
graph=${1:?usage: check_link_graph.sh GRAPH.dot}
edges=$(sed -n 's|.*// \([^ ]*\) -> \([^ ]*\)$|\1 \2|p' "$graph")
if [ -z "$edges" ]; then
  echo "check_link_graph: no edges in $graph" >&2
  exit 1
fi
# tsort orders the graph, or says "input contains a loop" and lists the targets on it.
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "link cycle in $graph:" >&2
  echo "$loop" >&2
  exit 1
fi
echo "link graph: $(wc -l <<<"$edges") edges, no cycle"
