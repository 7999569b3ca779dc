# The two commands of the README:
#   make run    build and start fnstand
#   make test   install what is missing, check the formatting, build with g++ and with clang
#               under ASan+UBSan, run every test, replay and briefly run the fuzzers
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
CTEST_OPT ?= --output-on-failure --no-tests=error -j $(JOBS)
FUZZ_SECONDS ?= 5

.PHONY: all setup configure build test test-gcc test-asan test-fuzz check-format run bench clean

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

check-format:
	@scripts/check-format

# The g++ suite runs last so the run ends with its summary.
test: setup
	$(MAKE) check-format
	$(MAKE) test-fuzz
	$(MAKE) test-asan
	$(MAKE) test-gcc

run: setup build
	@scripts/run $(BUILD)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
