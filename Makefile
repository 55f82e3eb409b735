# The commands a user types. The build itself is CMake's.
BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors where CI builds, so that none slips in.
CMAKE_FLAGS := $(if $(CI),-DWERROR=ON) $(EXTRA_CMAKE_FLAGS)

.PHONY: all test demo install clean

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

# Both gateways on the sample messages under examples/.
demo: all
	sh examples/demo.sh $(BUILD_DIR)/bin

# PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR)
