# Thin wrappers: every step of set-up, build and test is in scripts/.
BUILD ?= build

.PHONY: deps build run test bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

run: build
	@bash scripts/run

test: build
	@bash scripts/run-tests $(BUILD)

bench: build
	@bash scripts/run-bench $(BUILD)

# FUZZ_SECONDS bounds the run of each fuzz target.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash scripts/run-fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
