# The lesson in a web page, and what its browser tests need (included by the Makefile).
#
#   make web           build-web/quelfar.html, one self-contained file, with Debian's emscripten
#   make node-modules  puppeteer-core as package-lock.json pins it (npm ci), when node_modules is
#                      missing or older than the lock

WEB_DIR ?= build-web
.PHONY: web node-modules

web:
	@sh web/build_page.sh $(WEB_DIR)

node-modules: node_modules/.package-lock.json

# npm ci writes node_modules/.package-lock.json: older than package-lock.json means stale. Its
# download cache and logs go into the build, not the home folder.
node_modules/.package-lock.json: package.json package-lock.json
	@command -v npm > /dev/null || { echo "quelfar: npm is missing, which installs the browser tests' puppeteer-core: apt-get install npm" >&2; exit 1; }
	npm ci --no-audit --no-fund --no-update-notifier --cache $(abspath $(BUILD_DIR))/npm-cache
	@touch $@
