#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing. Run as root (or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache lld pkg-config git
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxrender-dev libxcomposite-dev libgl-dev libcurl4-openssl-dev libssl-dev
    libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libfftw3-dev libkissfft-dev libeigen3-dev libzstd-dev libxxhash-dev liblzma-dev librubberband-dev libsndfile1-dev
    libwebsocketpp-dev libboost-dev libluajit-5.1-dev
    libpulse-dev pulseaudio libmpv-dev ffmpeg libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    fluidsynth timgm6mb-soundfont
    python3 python3-torch python3-numpy libblas3 liblapack3
    xvfb xauth libgl1-mesa-dri libxtst-dev openbox xdotool
    locales
    fonts-roboto-unhinted fonts-comfortaa fonts-bebas-neue fonts-ferrite-core fonts-liberation2
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The state-text tests check that numbers ignore a locale whose decimal mark is a comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
