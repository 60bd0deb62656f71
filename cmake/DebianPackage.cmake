# The Debian package, made by `cpack -G DEB` from the install rules (see
# scripts/package.sh): everything under /usr, the binaries stripped, the
# libraries' packages found by dpkg-shlibdeps, and the font package whose
# files the renderer loads (drawing/cairo_renderer.cpp).
set(BALLPLATE_MAINTAINER "Ball plate maintainers <ballplate@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "evaluation of ball plate checks of coordinate measuring machines")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
ballmap and platewatch evaluate the check of a coordinate measuring
machine with a ball plate. The machine's measuring routine writes its text
files into an evaluation folder and starts a program there; the program
saves one bitmap into that folder.

ballmap saves the error analysis of the plate's 25 spheres. platewatch
lists the deviation of every sphere-to-sphere distance and saves the
monitoring chart. Both can write the results as JSON and the page as PDF,
SVG and PNG.

ballplate-trend charts the history of checks that both programs keep:
control charts per machine (individuals, moving range, EWMA) with the run
rules, a status per machine, a line per signal and an exit status for a
weekly job, pages, an A4 record, CSV, JSON and a web page, remade every hour
by a service when the lab enables its timer. ballplate-history looks after that history: it lists,
shows, copies (SQLite and PostgreSQL, either way), amends with an audit
trail, verifies and exports it.]])

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BALLPLATE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
# A history on a PostgreSQL server loads libpq when it is first opened, so
# the linker's dependencies do not name it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Creates the trend service's user; enables nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/systemd/postinst)

include(CPack)
