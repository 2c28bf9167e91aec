# The two commands: `make run` (the main job) and `make test` (the tests).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure test test-host test-asan run image size fuzz bench faults lint qemu mutate coverage clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# Both builds run to the end; then one summary line per build (passed,
# failed, skipped with the reason), and the exit status of the two.
test:
	@status=0; $(MAKE) --no-print-directory test-host || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	scripts/test-summary.sh host:$(BUILD) asan:$(ASAN_BUILD); exit $$status

test-host: all
	@rm -f $(BUILD)/ctest-results.xml
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --output-junit ctest-results.xml

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DBIOP_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@rm -f $(ASAN_BUILD)/ctest-results.xml
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --output-junit ctest-results.xml

# Only what the default boot needs (boardsim, the emulator engine, the default
# platform's TE image), its log in a file; the report follows.
run: configure
	@echo "make run: building boardsim and the default TE image (log: $(BUILD)/run-build.log)"
	@cmake --build $(BUILD) -j $(JOBS) --target boardsim >$(BUILD)/run-build.log 2>&1 || \
	  { tail -n 40 $(BUILD)/run-build.log; echo "make run: the build failed (log: $(BUILD)/run-build.log)"; exit 1; }
	@echo "make run: built; booting the TE image on the default board"
	@$(BUILD)/bin/boardsim run

image: all
	cmake --build $(BUILD) --target image
	@scripts/image-sizes.sh $(BUILD)/image

# TE size and per-function bytes from the link map; BASE=<revision or source
# tree> adds that tree's figures and the difference.
size: all
	@scripts/size.sh $(BUILD) $(BASE)

fuzz: deps
	@scripts/fuzz.sh $${FUZZ_SECONDS:-60}

bench: all
	cmake --build $(BUILD) --target bench
	@scripts/bench.sh $(BUILD)

# The fault campaign: every board of every platform, each device access and
# PEI service call faulted in turn, in the host build and the image; the
# table and its totals (also in BUILD/faults/report.txt and report.json).
faults: all
	@mkdir -p $(BUILD)/faults
	@$(BUILD)/bin/biop-faults --boards boards --text $(BUILD)/faults/report.txt \
	  --out $(BUILD)/faults/report.json

lint: configure
	@scripts/lint.sh $(BUILD)

qemu: all
	@scripts/qemu-boot.sh $(BUILD)

# The image's own coverage: every instruction and branch direction each
# platform's image executes under the boards and the emulated tests, beside
# the host build's (gcov); BUILD/coverage/<platform>/.
coverage: all
	@scripts/coverage.sh $(BUILD)

# A mutation run over the module folders; a tool beside make test, not part of it.
mutate: deps
	@scripts/mutate.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-mutate build-coverage
