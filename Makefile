# The commands a user types. Everything builds out of tree in build/.
BUILD      ?= build
ASAN_BUILD ?= build-asan
# The benchmark compares the learned detector with PocketSphinx, built in a tree of its own.
SPHINX_BUILD ?= build-sphinx
JOBS       ?= $(shell nproc)
# WERROR=ON makes every compiler warning an error (VOCADECK_WERROR) in each tree that make
# configures; CI sets it. Off by default, so that a newer compiler's warning does not stop
# a user's build.
WERROR     ?= OFF
CORPUS     ?= ../shared/speech/dev

.PHONY: all deps deps-sphinx build run test test-asan build-sphinx bench weights screenshots install \
	format clean

all: build

deps:
	@scripts/install-deps

# Each tree is configured once, and again when WERROR changes, which a stamp named after
# its value notices: a tree configured before keeps its cache otherwise.
$(BUILD)/werror-$(WERROR).stamp:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCADECK_WERROR=$(WERROR)
	rm -f $(BUILD)/werror-*.stamp && touch $@

build: deps $(BUILD)/werror-$(WERROR).stamp
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vocadeck

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/werror-$(WERROR).stamp:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOCADECK_SANITIZE=ON -DVOCADECK_BENCH=OFF \
		-DVOCADECK_WERROR=$(WERROR)
	rm -f $(ASAN_BUILD)/werror-*.stamp && touch $@

test-asan: deps $(ASAN_BUILD)/werror-$(WERROR).stamp
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

deps-sphinx: deps
	@scripts/install-deps scripts/debian-packages-sphinx

$(SPHINX_BUILD)/werror-$(WERROR).stamp: | deps-sphinx
	cmake -S . -B $(SPHINX_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCADECK_SPHINX=ON \
		-DVOCADECK_WERROR=$(WERROR)
	rm -f $(SPHINX_BUILD)/werror-*.stamp && touch $@

# Everything of the PocketSphinx tree, tests included, built but not run: CI keeps it
# compiling, which the benchmark alone would not.
build-sphinx: deps-sphinx $(SPHINX_BUILD)/werror-$(WERROR).stamp
	cmake --build $(SPHINX_BUILD) -j $(JOBS)

bench: deps-sphinx $(SPHINX_BUILD)/werror-$(WERROR).stamp
	cmake --build $(SPHINX_BUILD) -j $(JOBS) --target kws_bench
	@if [ -f "$(CORPUS)/manifest.csv" ]; then \
		$(SPHINX_BUILD)/bench/kws_bench "$(CORPUS)/manifest.csv" --config shipped,sphinx,learned,learned+sphinx; \
	else \
		echo "bench: no corpus at $(CORPUS) (set CORPUS=DIR holding manifest.csv)"; \
	fi

# Regenerates the learned detector's training data and weights (WakeWords/commands.kws), the
# custom words' front end (WakeWords/frontend.emb) and their negative bank.
# The install step reaches Debian's contrib and non-free through the training's own apt
# configuration; nothing else needs them.
weights: build
	training/install-deps $(BUILD)/training
	training/train-weights $(BUILD)/training WakeWords/commands.kws $(BUILD)/tools/vocadeck-bank

screenshots: build
	xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
		$(BUILD)/tools/vocadeck-screenshots $(BUILD)/screenshots

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

format:
	scripts/format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(SPHINX_BUILD) build-deb

# The Debian package: build-deb/vocadeck_VERSION_ARCH.deb (scripts/build-deb), and its
# check: lintian, then an install into a fresh Debian 12 root (scripts/check-deb, as root).
.PHONY: deb check-deb
deb: deps
	scripts/build-deb

check-deb: deps
	scripts/check-deb
