# The two commands: `make run` (the main job) and `make test` (the tests).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure test test-host test-asan run image size fuzz bench lint qemu mutate clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test: test-host test-asan

test-host: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DBIOP_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

run: all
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

lint: configure
	@scripts/lint.sh $(BUILD)

qemu: all
	@scripts/qemu-boot.sh $(BUILD)

# A mutation run over the module folders; a tool beside make test, not part of it.
mutate: deps
	@scripts/mutate.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-mutate
