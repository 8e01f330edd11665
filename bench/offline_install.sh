#!/bin/sh
# offline_install.sh INSTALLER [ARGUMENT]...
# The offline installation done by hand with the same commands the installer
# runs: a private work folder, the payload unpacked from the installer, the
# agent unpacked beside it, the agent run on the bundle with the arguments,
# the folder removed. The baseline for the installer's own overhead.
installer=$1
shift
work=$(mktemp -d /tmp/qzXXXXXX) || exit 255
status=255
if unzip -qq "$installer" -d "$work" && unzip -qq -o "$work/InstallAgent.zip" -d "$work"; then
  sh "$work/install" -installbundle "$work/bundle.zip" "$@"
  status=$?
fi
rm -rf "$work"
exit "$status"
