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

fuzz: deps
	@bash scripts/run-fuzz

clean:
	rm -rf $(BUILD)
