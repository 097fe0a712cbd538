#!/usr/bin/env bash
# Makes a folder of real media for the tests and the benchmark of lumidex:
#   scripts/make-media.sh DIR
# DIR/samples: the sample images of ExifTool's Debian source package
#   (libimage-exiftool-perl, its t/images: some 170 files of as many
#   formats), fetched with apt-get source through a sources list of its own,
#   so the system's is left as it is; left out, with a word, when they cannot
#   be fetched.
# DIR/made: clips that ffmpeg makes (MP4, MOV, MKV, AVI, MXF), some tagged
#   with a camera's make and model by ExifTool, and images that ImageMagick
#   makes and ExifTool tags as several cameras.
# A DIR made before is kept as it is (DIR/.complete). Needs ffmpeg,
# ImageMagick and ExifTool (scripts/setup.sh --test).
set -euo pipefail
if (($# != 1)); then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
[[ -e $dir/.complete ]] && exit 0
rm -rf "$dir"
mkdir -p "$dir/samples" "$dir/made"

# The sample images, from the source package of the installed version.
fetch=$(mktemp -d)
trap 'rm -rf "$fetch"' EXIT
version=$(dpkg-query -W -f='${Version}' libimage-exiftool-perl 2>/dev/null || true)
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
  "http://deb.debian.org/debian bookworm main" >"$fetch/sources.list"
mkdir -p "$fetch/lists/partial"
apt_options=(-o Dir::Etc::SourceList="$fetch/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$fetch/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
if [[ -n $version ]] && apt-get "${apt_options[@]}" -qq update 2>/dev/null &&
  (cd "$fetch" && apt-get "${apt_options[@]}" -qq source --download-only \
    "libimage-exiftool-perl=$version" >/dev/null 2>&1); then
  tar -xf "$fetch"/libimage-exiftool-perl_*.orig.tar.* -C "$fetch" --wildcards '*/t/images/*'
  cp "$fetch"/*/t/images/* "$dir/samples/"
else
  echo "make-media: ExifTool's sample images could not be fetched; made media only" >&2
fi

# Clips: a second of a test picture and a tone in each container.
cd "$dir/made"
ff=(ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25:duration=1
  -f lavfi -i sine=frequency=440:duration=1 -shortest)
"${ff[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac clip.mp4
"${ff[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata creation_time=2024-05-17T10:22:33Z \
  clip.mov
"${ff[@]}" -c:v mpeg4 -c:a libvorbis -metadata title="Holiday" clip.mkv
"${ff[@]}" -c:v mpeg4 -c:a mp3 clip.avi
"${ff[@]}" -c:v mpeg2video -c:a pcm_s16le -ar 48000 clip.mxf
cp clip.mp4 canon.mp4
cp clip.mov sony.mov
exiftool -q -overwrite_original -Make=Canon -Model="Canon EOS R5" canon.mp4
exiftool -q -overwrite_original -Make=SONY -Model=ILME-FX6 -CreateDate="2023:07:08 09:10:11" \
  sony.mov

# Images tagged as cameras, with dates and serials of every form.
cameras=(
  "Canon|Canon EOS R5|AB12cd34|2023:01:02 03:04:05"
  "NIKON CORPORATION|NIKON Z 8|123456|2024:02:29 23:59:59"
  "FUJIFILM|X-T5| |2022:06:07 08:09:10"
  "RICOH IMAGING COMPANY, LTD.|RICOH GR III|GR-77|"
)
i=0
for camera in "${cameras[@]}"; do
  IFS='|' read -r make model serial date <<<"$camera"
  name="photo-$i.jpg"
  convert -size 16x16 xc:red "$name"
  tags=(-Make="$make" -Model="$model")
  [[ -n ${serial// /} ]] && tags+=(-SerialNumber="$serial")
  [[ -n $date ]] && tags+=(-DateTimeOriginal="$date")
  exiftool -q -overwrite_original "${tags[@]}" "$name"
  i=$((i + 1))
done
convert -size 16x16 xc:blue untagged.png
touch "$dir/.complete"
