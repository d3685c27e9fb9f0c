# The two commands of the README, plus the sanitizer build. Each installs
# what it needs first, so they work on a fresh machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
MUTATION_BUILD ?= build-mutation
MUTATIONS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The long tests (label "slow") run once, in `make test`; the sanitizer build
# leaves them out. ASAN_CTEST_FLAGS= runs them there too.
ASAN_CTEST_FLAGS ?= -LE slow
CLANG_FORMAT ?= clang-format-15

.PHONY: all deps configure build test demo test-asan test-tsan fuzz fuzz-build mutation format clean package docs

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo $(BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZY_SANITIZE=ON \
	  -DZY_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) $(ASAN_CTEST_FLAGS)

# ThreadSanitizer build of the concurrency stress test only; its children
# load the instrumented libraries of this build. No suppressions are needed.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZY_BUILD_BENCHMARKS=OFF \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread" "-DCMAKE_C_FLAGS=-fsanitize=thread" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
	  $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target stress_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^EscapeHatch/Stress\.'

# libFuzzer targets built with clang, ASan and UBSan; each runs FUZZ_SECONDS,
# JOBS of them at once.
# The libraries link -z defs, so they take the shared sanitizer runtime.
# fuzz-build only builds them (fuzz/planted/run-planted uses it).
FUZZ_SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=undefined -shared-libasan
FUZZ_RT_DIR = $(dir $(shell clang -print-file-name=libclang_rt.asan-x86_64.so))
fuzz: fuzz-build
	bash fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZY_BUILD_FUZZERS=ON -DZY_BUILD_BENCHMARKS=OFF \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(FUZZ_SANITIZE) -fno-omit-frame-pointer" \
	  "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link $(FUZZ_SANITIZE) -fno-omit-frame-pointer" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(FUZZ_SANITIZE) -Wl,-rpath,$(FUZZ_RT_DIR)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$(FUZZ_SANITIZE) -Wl,-rpath,$(FUZZ_RT_DIR)" \
	  $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zy_fuzzers

# Mutation check: each fault of tests/mutation/*.patch (or of MUTATIONS)
# planted in turn in a copy of the tree under $(MUTATION_BUILD), rebuilt
# incrementally and tested; fails naming every fault the suite misses and
# every patch that no longer applies.
mutation: deps
	bash tests/mutation/run-mutation $(MUTATION_BUILD) $(JOBS) $(MUTATIONS)

format:
	@command -v $(CLANG_FORMAT) >/dev/null 2>&1 || apt-get install -y -qq $(CLANG_FORMAT)
	git ls-files "*.cpp" "*.hpp" | xargs $(CLANG_FORMAT) -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(MUTATION_BUILD)

# The Debian package (CPack), installing to /opt/codesigning-verifier; it
# lands in $(BUILD)/packages/.
package: build
	cmake --build $(BUILD) --target package

# API reference of the public headers (Doxygen) in $(BUILD)/docs/html.
ZY_VERSION = $(shell sed -n 's/^project.codesigning_verifier VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
docs: deps
	mkdir -p $(BUILD)/docs
	ZY_DOCS_OUTPUT=$(BUILD)/docs ZY_VERSION=$(ZY_VERSION) doxygen docs/Doxyfile
	@if [ -s $(BUILD)/docs/warnings.log ]; then cat $(BUILD)/docs/warnings.log; fi
	@echo "API reference: $(BUILD)/docs/html/index.html"
