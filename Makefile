# The commands a user types. The build itself is CMake's.
# The build's own make runs inside this one: it need not name its directories.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors where CI builds, so that none slips in. Each run says
# it anew, so that a setting of an earlier run (CI's, or EXTRA_CMAKE_FLAGS')
# does not stay in the build's cache for later ones.
CMAKE_FLAGS := -DWERROR=$(if $(CI),ON,OFF) $(EXTRA_CMAKE_FLAGS)

.PHONY: all test demo install clean fuzz

# Each target first installs what it needs where it is missing, as root, or
# names the apt-get line that does and stops (tools/prerequisites.sh).
PREREQUISITES = sh tools/prerequisites.sh

all:
	@$(PREREQUISITES) build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DSTATIC_PROGRAMS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test, in the optimised build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets briefly: one line a
# stage, with the tests passed and skipped and why; a stage's whole output
# stays in TEST_LOG_DIR, and what failed is shown when it fails.
TEST_LOG_DIR ?= $(BUILD_DIR)/test-logs
STAGE = sh tests/stage.sh
test:
	@$(PREREQUISITES) build test fuzz
	@$(STAGE) $(TEST_LOG_DIR)/build.log "optimised build" $(MAKE) --no-print-directory all
	@$(STAGE) $(TEST_LOG_DIR)/tests.log "tests, optimised" \
	  sh -c 'cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) \
	    --output-junit $(abspath $(TEST_LOG_DIR))/tests.xml'
	@$(STAGE) $(TEST_LOG_DIR)/sanitize-build.log "sanitizer build" sh -c '\
	  cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
	    $(CMAKE_FLAGS) && cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)'
	@$(STAGE) $(TEST_LOG_DIR)/sanitize-tests.log "tests, ASan and UBSan" \
	  sh -c 'cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) \
	    --output-junit $(abspath $(TEST_LOG_DIR))/sanitize-tests.xml'
	@$(STAGE) $(TEST_LOG_DIR)/fuzz.log "fuzz, $(TEST_FUZZ_SECONDS) s a target" \
	  $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# Both gateways on the sample messages under examples/, each explained by
# listgate; leaves $(BUILD_DIR)/demo, in which the commands it shows run again.
demo: all
	@sh examples/demo.sh $(BUILD_DIR)/bin $(BUILD_DIR)/demo

# PREFIX and DESTDIR as usual. The directories that an install makes are
# noted (INSTALL_DIRECTORIES), for make uninstall to remove.
PREFIX ?= /usr/local
INSTALL_ROOT = $(if $(DESTDIR),$(DESTDIR),$(PREFIX))
INSTALL_DIRECTORIES = $(BUILD_DIR)/install_directories.txt
LIST_DIRECTORIES = find $(INSTALL_ROOT) -type d 2> /dev/null | LC_ALL=C sort
install: all
	@$(LIST_DIRECTORIES) > $(INSTALL_DIRECTORIES).before
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@$(LIST_DIRECTORIES) | LC_ALL=C comm -13 $(INSTALL_DIRECTORIES).before - | \
	  cat - $$(ls $(INSTALL_DIRECTORIES) 2> /dev/null) | LC_ALL=C sort -u > $(INSTALL_DIRECTORIES).new
	@mv $(INSTALL_DIRECTORIES).new $(INSTALL_DIRECTORIES) && rm -f $(INSTALL_DIRECTORIES).before

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR) $(MEMCHECK_BUILD_DIR) $(BENCH_BUILD_DIR) \
	  $(DEB_BUILD_DIR)

# Each fuzz target under fuzz/ for FUZZ_SECONDS seconds (make test: a few),
# built with clang, libFuzzer, ASan and UBSan.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 5
fuzz:
	@$(PREREQUISITES) build fuzz
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Removes what the last make install put under PREFIX (DESTDIR as then), by
# the list of files that it wrote, and the directories that it made where
# they are left empty (a configuration in etc/listgate keeps that one), and
# the listgate directories.
.PHONY: uninstall deb deb-check e2e
INSTALL_MANIFEST = $(BUILD_DIR)/install_manifest.txt
uninstall:
	@test -f $(INSTALL_MANIFEST) || { echo "make uninstall: no $(INSTALL_MANIFEST)" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(INSTALL_MANIFEST) | xargs -r -d '\n' rm -f
	{ awk -v root='$(DESTDIR)' '{ sub("/[^/]*$$", ""); print root $$0; \
	    if (match($$0, /.*\/listgate/)) print root substr($$0, 1, RLENGTH) }' $(INSTALL_MANIFEST) | \
	    grep '/listgate'; cat $$(ls $(INSTALL_DIRECTORIES) 2> /dev/null) < /dev/null; } | \
	  LC_ALL=C sort -ru | while read -r directory; do \
	    [ ! -d "$$directory" ] || rmdir --ignore-fail-on-non-empty "$$directory" || exit 1; done
	rm -f $(INSTALL_DIRECTORIES)

# A Debian package: build-deb/listgate_VERSION_ARCH.deb, for
# apt-get install ./build-deb/listgate_*.deb.
# A package links the C library dynamically, so that the distribution's
# security updates reach the programs (docs/PERFORMANCE.md has its figures).
# Compiled and linked with Debian's hardening flags (dpkg-buildflags).
DEB_BUILD_DIR ?= build-deb
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	@$(PREREQUISITES) build deb
	cmake -S . -B $(DEB_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DSTATIC_PROGRAMS=OFF -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD_DIR) -j $(JOBS)
	cd $(DEB_BUILD_DIR) && cpack -G DEB

# The package checked: lintian finds nothing, and dpkg installs, upgrades and
# removes it leaving the configuration alone (as root, where it is not
# installed; tests/package_test.sh).
deb-check: deb
	bash tests/package_test.sh $(DEB_BUILD_DIR)

# Both gateways under a real Postfix and a real INN on 127.0.0.1, installed
# from Debian's packages (as root; tests/e2e/run.sh).
e2e: all
	@$(PREREQUISITES) e2e
	bash tests/e2e/run.sh $(BUILD_DIR)

# Both gateways against copying the message and against formail, timed in an
# optimised build of their own, with peak memory and filter throughput
# (bench/run.sh, docs/PERFORMANCE.md). Not part of make test.
BENCH_BUILD_DIR ?= build-bench
.PHONY: bench
bench:
	CMAKE_FLAGS="$(CMAKE_FLAGS)" bash bench/run.sh $(BENCH_BUILD_DIR)

# The whole-program tests with every program under test run by valgrind: a
# memory error or a leak fails the run (status 99). The load test is left out
# (thousands of runs); the test builds whose allocations fail on demand bring
# their own operator new, which valgrind must then leave in place. Valgrind
# checks the heap of a program through the shared C library's allocator, so
# this build links the programs with it. OpenSSL reads a configuration of the
# test's own, not the host's (tests/memcheck-openssl.cnf). One line a stage,
# as make test gives them; the whole output in MEMCHECK_LOG_DIR.
MEMCHECK_BUILD_DIR ?= build-memcheck
MEMCHECK_LOG_DIR ?= $(MEMCHECK_BUILD_DIR)/test-logs
VALGRIND = valgrind --vgdb=no --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
  --suppressions=$(CURDIR)/tests/valgrind.supp -q
MEMCHECK_CTEST = cd $(MEMCHECK_BUILD_DIR) && OPENSSL_CONF=$(CURDIR)/tests/memcheck-openssl.cnf \
  ctest --output-on-failure -j $(JOBS)
MEMCHECK_STAGE = STAGE_TARGET=memcheck $(STAGE)
.PHONY: memcheck stress
memcheck:
	@$(PREREQUISITES) build memcheck
	@$(MEMCHECK_STAGE) $(MEMCHECK_LOG_DIR)/build.log "build" sh -c '\
	  cmake -S . -B $(MEMCHECK_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DSTATIC_PROGRAMS=OFF \
	    $(CMAKE_FLAGS) && cmake --build $(MEMCHECK_BUILD_DIR) -j $(JOBS)'
	@$(MEMCHECK_STAGE) $(MEMCHECK_LOG_DIR)/tests.log "tests under valgrind" \
	  env GATEWAY_TEST_WRAPPER="$(VALGRIND)" sh -c '$(MEMCHECK_CTEST) \
	    -E "(Load|AllocationFailure)\." --output-junit $(abspath $(MEMCHECK_LOG_DIR))/tests.xml'
	@$(MEMCHECK_STAGE) $(MEMCHECK_LOG_DIR)/alloc-tests.log "failing allocations under valgrind" \
	  env GATEWAY_TEST_WRAPPER="$(VALGRIND) --soname-synonyms=somalloc=nouserintercepts" \
	  sh -c '$(MEMCHECK_CTEST) -R "AllocationFailure\." \
	    --output-junit $(abspath $(MEMCHECK_LOG_DIR))/alloc-tests.xml'

# A 1 GiB message streamed through each gateway: bytes intact, peak memory
# the same as for 1 MiB (LARGE_MESSAGE_MIB to change the size).
LARGE_MESSAGE_MIB ?= 1024
stress: all
	@$(PREREQUISITES) stress
	sh tests/large_message.sh $(BUILD_DIR)/bin $(LARGE_MESSAGE_MIB)
