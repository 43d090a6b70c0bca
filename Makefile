# The README's two commands, `make run` and `make test`, and a few more.
# Every target that builds first runs scripts/bootstrap, which installs whatever Debian package is missing.

BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
JOBS           ?= $(shell nproc)
RUN_ARGS       ?=

.PHONY: all bootstrap build run test bench fmt clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERSLATE_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/emberslate -console $(RUN_ARGS)

# Tests run against a build with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder.
test: bootstrap
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DEMBERSLATE_SANITIZE=ON -DEMBERSLATE_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The benchmarks, then the load test of the running program (bench/load/run.sh, with wrk).
bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b" || true; done
	@if command -v wrk >/dev/null; then bench/load/run.sh $(BUILD_DIR)/emberslate; \
	else echo "bench: wrk is not installed; the load test is skipped"; fi

fmt:
	find src tests bench fuzz -name '*.cc' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
