# The commands a user types. The build itself is CMake's.
BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors where CI builds, so that none slips in.
CMAKE_FLAGS := $(if $(CI),-DWERROR=ON) $(EXTRA_CMAKE_FLAGS)

.PHONY: all test demo install clean fuzz

all:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test, in the optimised build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test: all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# Both gateways on the sample messages under examples/.
demo: all
	sh examples/demo.sh $(BUILD_DIR)/bin

# PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR)

# Each fuzz target under fuzz/ for FUZZ_SECONDS seconds (make test: a few),
# built with clang, libFuzzer, ASan and UBSan.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 5
fuzz:
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)
