# The commands a newcomer needs. Each target installs what it lacks first.
BUILD      ?= build
ASAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need.
DEB_PACKAGES := g++ cmake ninja-build make python3 zip unzip libgtest-dev libgmock-dev \
                zlib1g-dev libcurl4-openssl-dev libarchive-tools nginx-light openssl \
                ca-certificates util-linux procps
# What the sanitizer, fuzzing and memory checks add.
CHECK_PACKAGES := clang libclang-rt-14-dev valgrind
# What the benchmarks add.
BENCH_PACKAGES := hyperfine python3-numpy libbenchmark-dev curl time

.PHONY: all deps check-deps bench-deps configure build test sanitize fuzz memcheck \
        demo bench install clean

all: build

deps:
	@tools/install-deps $(DEB_PACKAGES)

check-deps: deps
	@tools/install-deps $(CHECK_PACKAGES)

bench-deps: deps
	@tools/install-deps $(BENCH_PACKAGES)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: check-deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DQZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets built with clang; FUZZ_SECONDS of fuzzing each (default 30)
# after replaying the stored regression inputs.
fuzz: check-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQZ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/run_fuzzers.sh $(FUZZ_BUILD)

# One installer run and one host session under valgrind memcheck.
memcheck: check-deps build
	tools/memcheck.sh $(BUILD)

demo: build
	tools/demo.sh $(BUILD)

bench: bench-deps build
	bench/run $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
