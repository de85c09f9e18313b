# What the tests of each GoogleTest program share with others or take from the machine, so that
# `ctest -j $(nproc)` neither lets two of them fight over one thing nor starves them of
# processors. Included from the tests' section of CMakeLists.txt before the programs are made:
# quelfar_test_properties_<program> holds extra test properties for every test of <program>
# (as gtest_discover_tests's PROPERTIES take them: name value name value ...).

# The terminal graphics tests and the terminal emulators' tests run kitty, which draws with
# Mesa's software renderer on threads of its own, and X servers and a compositor with it: two
# processors each, and one kitty at a time, so that a full machine neither starves its first
# frame nor the program's answers. (The properties hold for every test of a program, so the lock
# orders the xterm and scripted-terminal tests of those programs too, which take a few seconds.)
set(quelfar_test_properties_terminal_graphics_e2e_tests RESOURCE_LOCK quelfar_kitty PROCESSORS 2)
set(quelfar_test_properties_terminal_emulators_e2e_tests RESOURCE_LOCK quelfar_kitty PROCESSORS 2)

# The window's tests on X11: each starts an X server of its own (Xvfb, on a display number it
# picks itself), the program and xdotool, and shares no server with another test; two
# processors, so that a full `ctest -j` does not leave the program's start waiting behind the
# servers of others.
set(quelfar_test_properties_window_e2e_tests PROCESSORS 2)
# The window's tests on Wayland: each starts a compositor of its own (a headless sway, with its
# own runtime directory), whose software rendering, with the program's, takes more than one
# processor while the window is drawn.
set(quelfar_test_properties_window_wayland_e2e_tests PROCESSORS 3)

# The Linux console's tests: each boots a virtual machine of its own (qemu under TCG, no KVM),
# whose processor thread and I/O thread take two processors for the few seconds of a test; the
# kernel and the initramfs's base they share are made once per build tree, under a lock of
# their own (tests/console/console_vm_initrd.sh). The time limit leaves room for a first run
# that downloads the kernel, and for three boots on a loaded two-core machine.
set(quelfar_test_properties_console_vt_e2e_tests PROCESSORS 2 TIMEOUT 300)
# The console's own screen's tests boot such machines too, on bochs and virtio-gpu.
set(quelfar_test_properties_console_kms_e2e_tests PROCESSORS 2 TIMEOUT 300)

# The window's tests on KWin and GNOME Shell: each starts a desktop of its own (its compositor,
# buses and, for GNOME, PipeWire, drawn by Mesa's software renderer), which with the program and
# screenshots of 2560 x 1920 device pixels takes more than one processor while the window is drawn.
set(quelfar_test_properties_window_kwin_e2e_tests PROCESSORS 3 TIMEOUT 300)
set(quelfar_test_properties_window_gnome_e2e_tests PROCESSORS 3 TIMEOUT 300)
