# The Debian package judged by Debian's tools, and the dependency checker of the Makefile.
