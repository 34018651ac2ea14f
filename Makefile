# The commands a user types. Everything builds out of tree in build/.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CORPUS     ?= ../shared/speech/dev

.PHONY: all deps build run test test-asan bench weights screenshots install format clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vocadeck

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOCADECK_SANITIZE=ON -DVOCADECK_BENCH=OFF

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@if [ -f "$(CORPUS)/manifest.csv" ]; then \
		$(BUILD)/bench/kws_bench "$(CORPUS)/manifest.csv" --config shipped,sphinx,learned,learned+sphinx; \
	else \
		echo "bench: no corpus at $(CORPUS) (set CORPUS=DIR holding manifest.csv)"; \
	fi

# Regenerates the learned detector's training data and weights (WakeWords/commands.kws).
# The install step reaches Debian's contrib and non-free through the training's own apt
# configuration; nothing else needs them.
weights:
	training/install-deps $(BUILD)/training
	training/train-weights $(BUILD)/training WakeWords/commands.kws

screenshots: build
	xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
		$(BUILD)/tools/vocadeck-screenshots $(BUILD)/screenshots

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i src/*.cpp src/*.h tests/*/*.cpp tests/*/*.h bench/*/*.cpp tools/*/*.cpp

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
