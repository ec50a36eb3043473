# SPDX-License-Identifier: ISC
# Thin front over CMake. `make run` builds in Release and runs seedwell on the
# staged default command file; `make test` builds with the sanitizers in a
# tree of its own and runs every test; `make fuzz` builds the libFuzzer
# targets with clang and runs each for FUZZ_SECONDS on its seed corpus;
# `make package` builds and checks the Debian packages in build/packages/.
JOBS      ?= $(shell nproc)
TOOLCHAIN := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux.cmake
BUILD     := build
TESTBUILD := build-test
FUZZBUILD := build-fuzz
FUZZ_SECONDS ?= 20

.PHONY: all deps test-deps build run test build-test package fuzz build-fuzz clean

all: build

# The release build needs the packages that the package build needs
# without its tests; the tests, benchmarks, fuzzing and package checks need
# the rest.
deps:
	sh scripts/install-deps --build

test-deps:
	sh scripts/install-deps

# The configure presets of CMakePresets.json name the toolchain and the
# options of each tree.
build: deps
	cmake --preset release -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	UNIXROOT=$(CURDIR)/$(BUILD)/root $(BUILD)/bin/seedwell -x

build-test: test-deps
	cmake --preset test -B $(TESTBUILD)
	cmake --build $(TESTBUILD) -j $(JOBS)

test: build-test
	JOBS=$(JOBS) ctest --test-dir $(TESTBUILD) --output-on-failure -j $(JOBS)

# The i386 packages from debian/ through dpkg-buildpackage, built in a copy
# of the tree, into build/packages/; then checked with lintian,
# hardening-check and the package test.
package: test-deps
	JOBS=$(JOBS) sh scripts/build-packages $(BUILD)/packages
	sh tests/install/package_test.sh $(BUILD)/packages

build-fuzz: test-deps
	cmake -S . -B $(FUZZBUILD) $(TOOLCHAIN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEEDWELL_FUZZ=ON -DBUILD_TESTING=OFF -DSEEDWELL_BENCH=OFF
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_targets

fuzz: build-fuzz
	sh fuzz/run $(FUZZBUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD)
