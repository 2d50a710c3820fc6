# Front door: `make run` builds the system alone and starts it on examples/sbc.ini in console mode;
# `make test` builds everything (tests, fuzz targets, benchmarks) and runs the whole test suite; `make sanitize` runs it under ASan and UBSan;
# `make tsan` runs the tests whose threads meet (label "threads") under ThreadSanitizer.
BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR     ?= build-tsan
CONFIG       ?= examples/sbc.ini
JOBS         ?= $(shell nproc)

.PHONY: all deps configure build system run test sanitize tsan clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The executable and nothing else: what `make run` needs (the test tunnel server is Python).
system: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tarvok-sbc

# Without CONFIG of your own the example runs beside the test tunnel server acting as the PBX, one such
# run at a time: a second (from this checkout or another) refuses before it builds or starts anything;
# `CONFIG=<file> make run` runs against the tunnel server that file names, alone.
run:
ifeq ($(origin CONFIG),file)
	@scripts/run-with-test-pbx --check $(BUILD_DIR)/test-pbx.log $(CONFIG)
	@$(MAKE) --no-print-directory system
	@scripts/run-with-test-pbx $(BUILD_DIR)/tarvok-sbc $(CONFIG)
else
	@$(MAKE) --no-print-directory system
	$(BUILD_DIR)/tarvok-sbc -c $(CONFIG)
endif

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DSBC_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DSBC_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -L threads

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
