# Two commands for users: `make demo` and `make test`. Everything else is for developers.
JOBS    ?= 2
RELEASE ?= build/release
ASAN    ?= build/asan
CXX_ASAN ?= clang++
PREFIX  ?= /usr/local

.PHONY: all build demo test test-release test-asan install package clean

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS)

# Builds a release binary and runs the main jobs on the bundled example.
demo:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	bash examples/demo.sh $(RELEASE)/qbtool

# Every test, then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-release test-asan

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j$(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQBTOOL_SANITIZE=ON -DCMAKE_CXX_COMPILER=$(CXX_ASAN) -DQBTOOL_EXTRA_TESTS=OFF
	cmake --build $(ASAN) -j$(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j$(JOBS)

# Installs the binary, the man page and the editor files under $(PREFIX).
install:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	cmake --install $(RELEASE) --prefix $(PREFIX)

# Builds the Debian package $(RELEASE)/qbtool_<version>_<arch>.deb.
package:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j$(JOBS) --target qbtool
	cpack --config $(RELEASE)/CPackConfig.cmake -B $(RELEASE)

clean:
	rm -rf build
