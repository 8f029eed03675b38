# Two commands for users: `make demo` and `make test`. Everything else is for developers.
JOBS    ?= 2
RELEASE ?= build/release
ASAN    ?= build/asan
FUZZ    ?= build/fuzz
BENCH   ?= build/bench
WINDOWS ?= build/windows
WASM    ?= build/wasm
WEB     ?= build/web
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = decompile compile table archive extract decompress codec_roundtrip compress_match qb_roundtrip lsp
CXX_ASAN ?= clang++
PREFIX  ?= /usr/local

.PHONY: all build windows web demo test test-release test-asan test-fuzz test-web fuzz fuzz-build fuzz-seeds bench bench-web install package vsix clean

all: build

build:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS)

# Cross-compiles $(WINDOWS)/qbtool.exe with MinGW-w64 and packs it, with the
# README, the man page as text and the editor files, into
# $(WINDOWS)/qbtool-<version>-win64.zip.
windows:
	bash tests/windows/ensure_tools.sh compiler
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DQBTOOL_TESTS=OFF
	cmake --build $(WINDOWS) -j$(JOBS)
	cpack --config $(WINDOWS)/CPackConfig.cmake -B $(WINDOWS)

# The page that runs the tool in the browser: the core compiled to WebAssembly
# with emscripten, laid out with the page as a static site in $(WEB), and the
# whole page in one file to open from disk, $(WEB)/qbtool.html.
# Emscripten's link step runs node, which finds its modules in NODE_PATH.
web:
	bash web/ensure_tools.sh compiler
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WASM) -DCMAKE_BUILD_TYPE=Release -DQBTOOL_TESTS=OFF
	NODE_PATH=/usr/share/nodejs cmake --build $(WASM) -j$(JOBS) --target qbweb qbweb_single
	bash web/build.sh $(WASM)/web $(WEB)

# Builds a release binary and runs the main jobs on the bundled example.
demo:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	bash examples/demo.sh $(RELEASE)/qbtool

# Every test (the end-to-end cases also against the Windows build, under Wine),
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a few seconds of each fuzz target, then the page's module and the page.
test: test-release test-asan test-fuzz test-web

test-release: windows
	bash tests/ensure_build_tools.sh
	bash tests/windows/ensure_tools.sh wine
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQBTOOL_WINDOWS_EXE=$(CURDIR)/$(WINDOWS)/qbtool.exe
	cmake --build $(RELEASE) -j$(JOBS)
	ctest --test-dir $(RELEASE) --output-on-failure -j$(JOBS)

test-asan:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQBTOOL_SANITIZE=ON -DCMAKE_CXX_COMPILER=$(CXX_ASAN) -DQBTOOL_EXTRA_TESTS=OFF
	cmake --build $(ASAN) -j$(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j$(JOBS)

# The WebAssembly module against the native build, byte for byte.
test-web: web
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	bash tests/web/run.sh $(CURDIR)/$(RELEASE)/qbtool $(CURDIR)/$(WEB)

fuzz-build:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQBTOOL_SANITIZE=ON -DQBTOOL_FUZZ=ON -DQBTOOL_TESTS=OFF -DCMAKE_CXX_COMPILER=$(CXX_ASAN)
	cmake --build $(FUZZ) -j$(JOBS)

test-fuzz: fuzz-build
	ctest --test-dir $(FUZZ) --output-on-failure -j$(JOBS)

# Runs every fuzz target for FUZZ_SECONDS; the grown corpora and any crash
# inputs stay under $(FUZZ)/run.
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
	  tests/fuzz/run.sh $(FUZZ)/tests/fuzz/fuzz_$$t tests/fuzz/corpus/$$t $(FUZZ)/run $(FUZZ_SECONDS) || exit 1; \
	done

# Writes the seed corpora again from the example and the generators (other
# files in the corpus directories stay).
fuzz-seeds: fuzz-build
	d=$$(mktemp -d) && cd $$d && $(CURDIR)/$(FUZZ)/tests/fuzz/make_seeds $(CURDIR) $(CURDIR)/tests/fuzz/corpus; s=$$?; rm -rf $$d; exit $$s

# Generates inputs of 1 to 64 MiB and prints speed and peak memory of every
# command, whole-process and in-process, against the targets (a few minutes).
bench:
	bash tests/ensure_build_tools.sh
	bash bench/ensure_tools.sh
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DQBTOOL_BENCH=ON -DQBTOOL_TESTS=OFF
	cmake --build $(BENCH) -j$(JOBS)
	python3 bench/run.py $(BENCH) $(BENCH_ARGS)

# The page's decompile and compile of a 4 MiB input next to the native build's
# (Chromium, headless; BENCH_WEB_ARGS="--mib 16 --repeat 3" for others).
bench-web: web
	bash web/ensure_tools.sh browser
	bash web/npm_ci.sh tests/web
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DQBTOOL_BENCH=ON -DQBTOOL_TESTS=OFF
	cmake --build $(BENCH) -j$(JOBS) --target qbtool make_inputs
	node bench/web.mjs $(BENCH) $(WEB) $(BENCH_WEB_ARGS)

# Installs the binary, the man page and the editor files under $(PREFIX).
install:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	cmake --install $(RELEASE) --prefix $(PREFIX)

# Builds the Debian package $(RELEASE)/qbtool_<version>_<arch>.deb.
package:
	bash tests/ensure_build_tools.sh
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	cpack --config $(RELEASE)/CPackConfig.cmake -B $(RELEASE)

# Packs the VS Code extension with its language client into
# $(RELEASE)/qbs-script.vsix (npm packages as editors/vscode/package-lock.json pins them).
vsix:
	bash tests/extras/ensure_tools.sh
	bash editors/vscode/make_vsix.sh $(RELEASE)/qbs-script.vsix

clean:
	rm -rf build
