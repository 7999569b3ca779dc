# The two commands of the README:
#   make run    build and start fnstand (ADAPTER=1: through the virtual adapter board)
#   make test   install what is missing, check the formatting, build with g++ and with clang
#               under ASan+UBSan, run every test, replay and briefly run the fuzzers, run the
#               threaded tests under ThreadSanitizer
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
TSAN      ?= build-tsan
# Options of the run script: make run RUN_OPTS=--help
RUN_OPTS  ?=
CTEST_OPT ?= --output-on-failure --no-tests=error -j $(JOBS)
FUZZ_SECONDS ?= 5
# Each target's time in make fuzz-long, and its executions (0: no limit but the time).
FUZZ_MINUTES ?= 30
FUZZ_RUNS ?= 0
# Targets make fuzz-long runs at a time (0: all).
FUZZ_JOBS ?= 0

.PHONY: all setup configure build test test-gcc test-asan test-fuzz fuzz-long test-tsan tsan check-format run \
        deb bench soak clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-gcc: build
	cd $(BUILD) && ctest $(CTEST_OPT)

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DFNSTAND_SANITIZE=ON -DFNSTAND_BENCH=OFF

test-asan: $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest $(CTEST_OPT)

$(FUZZ)/build.ninja:
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DFNSTAND_FUZZ=ON -DFNSTAND_BENCH=OFF -DFNSTAND_GUI=OFF -DFNSTAND_FUZZ_SECONDS=$(FUZZ_SECONDS)

test-fuzz: $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)
	cd $(FUZZ) && ctest $(CTEST_OPT) -L fuzz

# Every fuzz target at once for FUZZ_MINUTES each (or until FUZZ_RUNS executions), with a table
# of executions, coverage and findings per target (not part of make test).
fuzz-long: $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)
	scripts/fuzz-long --build $(FUZZ) --minutes $(FUZZ_MINUTES) --runs $(FUZZ_RUNS) --jobs $(FUZZ_JOBS)

$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DFNSTAND_TSAN=ON -DFNSTAND_BENCH=OFF -DFNSTAND_GUI=OFF

# ThreadSanitizer runs with address-space randomisation off: clang 14's runtime cannot map its
# shadow memory on kernels that randomise more bits than it expects.
TSAN_RUN = TSAN_OPTIONS="$(TSAN_OPTIONS) second_deadlock_stack=1" setarch $$(uname -m) -R

# Every test under ThreadSanitizer.
tsan: $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && $(TSAN_RUN) ctest $(CTEST_OPT)

# The fast part of `make tsan`, run by `make test`: the tests in which the exchange thread, the
# worker and the window model run together in one process (the CLI cases start processes of
# their own and are left to `make tsan`).
TSAN_FAST = tests/app/test_app tests/pages/test_pages_progress tests/servers/test_servers_exchange
test-tsan: $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target $(notdir $(TSAN_FAST))
	@for t in $(TSAN_FAST); do \
	  echo "== $$t (ThreadSanitizer)"; \
	  (cd $(TSAN)/$$(dirname $$t) && $(TSAN_RUN) ./$$(basename $$t) --gtest_brief=1 \
	    --gtest_filter='-ExchangeCli.*') || exit 1; \
	done

check-format:
	@scripts/check-format

# The soak, not part of `make test`: receipts through the window over a pty while fnsim is
# killed and restarted. SOAK_RECEIPTS (10000) and SOAK_KILLS (20) size it.
SOAK_RECEIPTS ?= 10000
SOAK_KILLS    ?= 20
soak: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target soak_receipts fnsim
	FNSTAND_SOAK_RECEIPTS=$(SOAK_RECEIPTS) FNSTAND_SOAK_KILLS=$(SOAK_KILLS) $(BUILD)/tests/soak/soak_receipts

# The g++ suite runs last so the run ends with its summary.
test: setup
	$(MAKE) check-format
	$(MAKE) test-fuzz
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-gcc

# Builds only the programs the window needs (the run script says so), not the tests.
run: setup $(BUILD)/build.ninja
	@scripts/run --build $(BUILD) $(RUN_OPTS)

# One .deb in $(BUILD)/ with the programs, their man pages, the desktop entry and the udev rule.
deb: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target fnstand fnstand-cli fnsim fnstand_man
	cd $(BUILD) && cpack
	@ls $(BUILD)/fnstand_*.deb

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(TSAN)
