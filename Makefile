# The human entry points. Each configuration has its own build folder:
#   build/linux        Linux x86-64, libyotsync.so
#   build/linux-asan   Linux with AddressSanitizer and UndefinedBehaviorSanitizer
#   build/win32        32-bit Windows, YOTSYNC.dll, tests run under Wine
#   build/linux-tsan   Linux with ThreadSanitizer: the engine and task tests
#   build/fuzz         clang, libFuzzer with AddressSanitizer and UBSan (make fuzz)
JOBS ?= $(shell nproc)
# WERROR=ON makes every warning an error (CI sets it; a build folder keeps
# the choice it was first configured with).
WERROR ?= OFF
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYOT_WERROR=$(WERROR)
CTEST = ctest --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all deps build test test-linux test-python test-asan test-win32 test-tsan bench bench-build dist fuzz clean \
        python-wheel test-ansible bench-chain

all: build

deps:
	@scripts/deps.sh

build/linux/build.ninja: | deps
	cmake -S . -B build/linux $(CMAKE_FLAGS)
build/linux-asan/build.ninja: | deps
	cmake -S . -B build/linux-asan $(CMAKE_FLAGS) -DYOT_SANITIZE=address
build/linux-tsan/build.ninja: | deps
	cmake -S . -B build/linux-tsan $(CMAKE_FLAGS) -DYOT_SANITIZE=thread
build/win32/build.ninja: | deps
	cmake -S . -B build/win32 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

build: deps build/linux/build.ninja build/win32/build.ninja
	cmake --build build/linux --target yotsync -j $(JOBS)
	cmake --build build/win32 --target yotsync -j $(JOBS)

test-linux: deps build/linux/build.ninja
	cmake --build build/linux -j $(JOBS)
	cd build/linux && $(CTEST) -LE ansible

# The chain of stores (tests/ansible): the Ansible collection in ansible/ run by
# ansible-playbook over real SSH servers, one per store, each with its own
# simulated devices; ctest's label ansible in the Linux build.
test-ansible: deps build/linux/build.ninja
	cmake --build build/linux -j $(JOBS)
	cd build/linux && $(CTEST) -L ansible

test-asan: deps build/linux-asan/build.ninja
	cmake --build build/linux-asan -j $(JOBS)
	cd build/linux-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

test-win32: deps build/win32/build.ninja
	cmake --build build/win32 -j $(JOBS)
	cd build/win32 && $(CTEST)

# The threaded subsystems under ThreadSanitizer; any reported race fails.
TSAN_TESTS = engine_test engine_limits_test task_test exchange_test agent_test agent_fault_test \
  fleet_parts_test fleet_cases_test cli_fleet_engine_test
test-tsan: deps build/linux-tsan/build.ninja
	cmake --build build/linux-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build/linux-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST) -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# The Python package's tests (bindings/python) against build/linux's library
# and tool, under Debian's interpreter, which has setuptools and pytest.
PYTHON ?= /usr/bin/python3
test-python: deps build/linux/build.ninja
	cmake --build build/linux -j $(JOBS) --target yotsync yotsync_cli
	cd bindings/python && YOTSYNC_LIBRARY=$(CURDIR)/build/linux/libyotsync.so.0 \
	  YOTSYNC_TOOL=$(CURDIR)/build/linux/yotsync PYTHONDONTWRITEBYTECODE=1 \
	  $(PYTHON) -m pytest -p no:cacheprovider --basetemp=$(CURDIR)/build/python-tests -q tests

# The Python wheels, each with a library inside and tagged for its platform:
# build/python/ for Linux x86-64, build/python/win32/ for 32-bit Windows; the
# libraries inside stripped, their debug information beside each wheel
# (build/python/libyotsync.so.0.debug, build/python/win32/YOTSYNC.dll.debug).
python-wheel: deps build/linux/build.ninja build/win32/build.ninja
	cmake --build build/linux --target yotsync -j $(JOBS)
	cmake --build build/win32 --target yotsync -j $(JOBS)
	rm -f build/python/yotsync-*.whl build/python/win32/yotsync-*.whl build/python/*.debug build/python/win32/*.debug
	$(PYTHON) bindings/python/make_wheel.py build/linux/libyotsync.so.0 manylinux_2_35_x86_64 build/python
	$(PYTHON) bindings/python/make_wheel.py build/win32/YOTSYNC.dll win32 build/python/win32

# Every configuration in turn; the first failure stops with a non-zero exit.
test: test-linux test-python test-ansible test-asan test-win32 test-tsan

# The whole system in one run against a simulated device on 127.0.0.1: build,
# download, upload, parse and compare, clear (scripts/demo.sh).
.PHONY: demo
demo: deps build/linux/build.ninja
	cmake --build build/linux --target yotsync_cli -j $(JOBS)
	scripts/demo.sh build/linux/yotsync

# Benchmarks: a Release build of bench/ in build/bench, each program run in
# turn (Linux only; figures are printed, nothing is asserted).
# bench-build only builds them (CI does, so that the Release build stays clean).
bench-build: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DYOT_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build/bench -j $(JOBS)

bench: bench-build
	@for program in build/bench/*_bench; do echo "== $$program"; $$program || exit 1; done

# The scale run alone (bench/scale_bench): SCALE_DEVICES are its device
# counts, SCALE_LARGEST=1 adds the search for the largest count that ends
# without error; make bench passes both on too.
#   make bench-scale SCALE_DEVICES="1000 10000" SCALE_LARGEST=1
SCALE_DEVICES ?= 1000
SCALE_LARGEST ?= 0
export SCALE_DEVICES SCALE_LARGEST
.PHONY: bench-scale
bench-scale: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DYOT_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build/bench --target scale_bench -j $(JOBS)
	build/bench/scale_bench

# The chain benchmark alone (bench/chain_bench.py): CHAIN_STORES stores of
# CHAIN_DEVICES devices pushed and collected through the playbooks with
# CHAIN_FORKS forks, against the same devices from one host (yotsync download
# --hosts). Not part of make bench: it starts CHAIN_STORES SSH servers.
CHAIN_STORES ?= 100
CHAIN_DEVICES ?= 20
CHAIN_FORKS ?= 50
bench-chain: deps build/linux/build.ninja
	cmake --build build/linux --target yotsync yotsync_cli -j $(JOBS)
	$(PYTHON) bench/chain_bench.py --stores $(CHAIN_STORES) --devices $(CHAIN_DEVICES) --forks $(CHAIN_FORKS)

# The fleet at scale through the tool and Python (bench/fleet_scale_bench.py,
# a Release build in build/bench): a clear of 10,500 devices that answer
# after 2 s (past the engine's 10,000 connections), a clear of 19,000 and a
# download of 1,000 lines to 9,500, tool and Python rounds interleaved; every
# device's result and its own log checked. FLEET_SCALE_ARGS passes options on:
#   make bench-fleet-scale FLEET_SCALE_ARGS="--runs download --rounds 5"
FLEET_SCALE_ARGS ?=
.PHONY: bench-fleet-scale test-fleet-cap
bench-fleet-scale: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DYOT_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build/bench --target yotsync yotsync_cli -j $(JOBS)
	YOTSYNC_TOOL=$(CURDIR)/build/bench/yotsync YOTSYNC_LIBRARY=$(CURDIR)/build/bench/libyotsync.so.0 \
	  $(PYTHON) bench/fleet_scale_bench.py $(FLEET_SCALE_ARGS)

# Past the engine's connection cap with real counts (opt-in, Linux, some 20,000
# ports below the ephemeral range free, a few minutes): the library's run
# (ctest -L scale, tests/fleet/fleet_cap_test), then a clear of 10,500 devices
# that answer after 2 s through the tool and through Python, every device
# served at its first attempt and closed after its answer (exit 1 otherwise).
test-fleet-cap: deps build/linux/build.ninja
	cmake --build build/linux --target fleet_cap_test yotsync yotsync_cli -j $(JOBS)
	cd build/linux && YOTSYNC_FLEET_CAP_TEST=1 $(CTEST) -L scale
	YOTSYNC_TOOL=$(CURDIR)/build/linux/yotsync YOTSYNC_LIBRARY=$(CURDIR)/build/linux/libyotsync.so.0 \
	  $(PYTHON) bench/fleet_scale_bench.py --runs cap --rounds 1

# The Windows zip (YOTSYNC.dll, yotsync.exe, both import libraries, the
# header, a README), built by the Win32 build and copied to build/dist/.
dist: deps build/win32/build.ninja
	cmake --build build/win32 --target dist -j $(JOBS)
	mkdir -p build/dist
	cp build/win32/yotsync-*-win32.zip build/dist/

# Fuzzing: the libFuzzer targets of fuzz/, built by clang in build/fuzz, each
# run for FUZZ_SECONDS over its seed corpus (new inputs go to build/fuzz/
# corpus/, the committed seeds stay as they are). Any finding stops with a
# non-zero exit and leaves its reproducer in build/fuzz/findings/<target>/.
# The targets and their longest inputs are listed once, in fuzz/CMakeLists.txt,
# which writes them to build/fuzz/fuzz_targets.txt.
FUZZ_SECONDS ?= 60
build/fuzz/build.ninja: | deps
	cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DYOT_FUZZ=ON -DBUILD_TESTING=OFF
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@test -s build/fuzz/fuzz_targets.txt || { echo "build/fuzz/fuzz_targets.txt lists no target"; exit 1; }
	@for entry in $$(cat build/fuzz/fuzz_targets.txt); do \
	  target=$${entry%%:*}; limit=-max_len=$${entry#*:}; \
	  mkdir -p build/fuzz/corpus/$$target build/fuzz/findings/$$target; \
	  echo "== fuzz_$$target, $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  build/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2048 \
	    $$limit -print_final_stats=1 -artifact_prefix=build/fuzz/findings/$$target/ \
	    build/fuzz/corpus/$$target fuzz/corpus/$$target || exit 1; \
	done

# Layout and lint. format applies .clang-format to every C and C++ file git
# knows; format-check changes nothing and fails on any difference (CI runs
# it); tidy runs clang-tidy with .clang-tidy over src/, tools/ and tests/ on
# the Linux build's compile commands. Debian's clang-tidy 14 reads Asio's
# coroutine support only when told it is there (GCC builds the same code).
FORMAT_FILES = $(shell git ls-files '*.c' '*.h' '*.cpp')
.PHONY: format format-check tidy
format: deps
	clang-format -i $(FORMAT_FILES)
format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)
# Configured on every run, so that a file moved or added since is checked
# where it is now.
tidy: deps
	cmake -S . -B build/tidy $(CMAKE_FLAGS) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	run-clang-tidy -p build/tidy -quiet -j $(JOBS) \
	  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 '^$(CURDIR)/(src|tools|tests)/'

clean:
	rm -rf build
