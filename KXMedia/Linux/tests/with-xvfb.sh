#!/usr/bin/env bash
# Runs a test program against a private Xvfb: the runner of platform/tests, kept under this
# name for the media tools and benchmarks that start it from here.
exec "$(dirname "$0")/../../../platform/tests/with-xvfb.sh" "$@"
