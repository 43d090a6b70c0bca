# The README's two commands, `make run` and `make test`, and a few more.
# Every target that builds first runs scripts/bootstrap, which installs whatever Debian package is missing.

BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS   ?= 60
FUZZ_MERGE     ?= 0
FUZZ_TARGETS   ?=
JOBS           ?= $(shell nproc)
RUN_ARGS       ?=

.PHONY: all bootstrap bootstrap-test build run test header-check tsan fuzz bench screenshots fmt \
        fmt-check clean

all: build

bootstrap:
	@scripts/bootstrap

# What only the tests need on top: Debian's Chromium, the NSS tools and the browser tests' npm
# packages. `make run` never installs these.
bootstrap-test:
	@scripts/bootstrap --test

build: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERSLATE_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/emberslate -console $(RUN_ARGS)

# Tests run against a clang build with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder; clang also checks the lock annotations (-Werror=thread-safety).
TEST_CONFIGURE = cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ -DEMBERSLATE_SANITIZER=address -DEMBERSLATE_BENCH=OFF
test: bootstrap-test
	$(TEST_CONFIGURE)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every header under src/ compiled on its own (and twice, for its include guard), in the test
# build's folder: what the unity batches would hide, a header that leans on its neighbours'
# includes, fails here. A build file by file (-DEMBERSLATE_UNITY=OFF) finds the same, much slower.
header-check: bootstrap
	$(TEST_CONFIGURE)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target es_header_check

# The tests of the code that runs threads, built again with ThreadSanitizer.
TSAN_TESTS = base_test logx_test auth_test actions_test config_test tlsutil_test platform_test \
             importer_test http_test server_test app_test update_test
tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DEMBERSLATE_SANITIZER=thread -DEMBERSLATE_BENCH=OFF
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))\.'

# The fuzz targets, linked with libFuzzer in their own folder (no tests), each run for FUZZ_SECONDS
# over a scratch copy of its corpus, one after the other; FUZZ_MERGE=1 merges new finds back into
# fuzz/corpus/. FUZZ_TARGETS picks some (default: all). `make test` only replays the corpora.
fuzz: bootstrap
	cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DEMBERSLATE_SANITIZER=address -DEMBERSLATE_FUZZ=ON -DEMBERSLATE_TESTS=OFF -DEMBERSLATE_BENCH=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target \
	  $(or $(FUZZ_TARGETS),$(notdir $(wildcard fuzz/corpus/*)))
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_MERGE=$(FUZZ_MERGE) fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_TARGETS)

# Pictures of every screen of the web pages at phone and desktop size (the tests tagged @screens),
# taken by the browser tests against the release build, into $(BUILD_DIR)/screenshots/.
screenshots: build bootstrap-test
	EMBERSLATE_BINARY=$(CURDIR)/$(BUILD_DIR)/emberslate \
	  EMBERSLATE_SCREENSHOTS=$(CURDIR)/$(BUILD_DIR)/screenshots \
	  EMBERSLATE_WEB_OUT=$(CURDIR)/$(BUILD_DIR)/web-out \
	  npx playwright test --config tests/web/playwright.config.js --grep @screens

# The benchmarks, then the load test of the running program (bench/load/run.sh, with wrk).
bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b" || true; done
	@if command -v wrk >/dev/null; then bench/load/run.sh $(BUILD_DIR)/emberslate; \
	else echo "bench: wrk is not installed; the load test is skipped"; fi
	@if [ -d node_modules/@playwright ]; then \
	  EMBERSLATE_BINARY=$(CURDIR)/$(BUILD_DIR)/emberslate node bench/web/first_draw.js; \
	else echo "bench: the browser tests' packages are missing (make test installs them)"; fi

# The C++ sources with clang-format; the web pages' JavaScript and style sheets, and the browser
# tests, with Prettier (`npm run format`) when the browser tests' npm packages are installed.
# `make fmt-check` (in CI) checks both without changing anything.
FMT_SOURCES = find src tests bench fuzz tools \( -name '*.cc' -o -name '*.h' -o -name '*.mm' \) -print0
fmt:
	$(FMT_SOURCES) | xargs -0 clang-format -i
	@if [ -d node_modules/prettier ]; then npm run --silent format; \
	else echo "fmt: the JavaScript and CSS are left as they are: no node_modules (make bootstrap-test)"; fi

fmt-check: bootstrap
	$(FMT_SOURCES) | xargs -0 clang-format --dry-run -Werror
	@if [ -d node_modules ] && grep -q '"format:check"' package.json; then \
	  npm run --silent format:check; \
	else echo "fmt-check: no npm format check (node_modules or the format:check script missing)"; fi

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
