# The commands a newcomer needs. Each target installs what it lacks first.
BUILD      ?= build
ASAN_BUILD ?= build-sanitize
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need.
DEB_PACKAGES := g++ cmake ninja-build make python3 zip unzip libgtest-dev libgmock-dev \
                zlib1g-dev libcurl4-openssl-dev libarchive-tools nginx-light openssl \
                ca-certificates util-linux procps

.PHONY: all deps configure build test sanitize demo bench install clean

all: build

deps:
	@tools/install-deps $(DEB_PACKAGES)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
