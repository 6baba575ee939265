#!/bin/sh
# The native module exports the same functions as the DLL, and nothing else.
set -e
got=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
echo "exports: $got"
[ "$got" = "DllCanUnloadNow DllGetClassObject " ]
