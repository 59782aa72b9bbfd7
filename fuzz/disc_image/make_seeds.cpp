// Writes the starting corpus of every disc image fuzz target: tiny valid images of each container.
#include <cstdio>

#include "disc_reader/builders.h"

using namespace discbuild;

// Each subfolder carries a container name that image_kind_named knows, and its seeds wrap the same
// tiny discs.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quarn-disc-fuzz-seeds OUT-FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const Bytes gc = gamecube_disc(tiny_tree());
    const WiiDisc wii = wii_disc(tiny_tree());
    write_file(out / "iso" / "gamecube", gc);
    write_file(out / "iso" / "wii", wii.image);
    write_file(out / "wbfs" / "gamecube", wbfs(gc));
    write_file(out / "wbfs" / "wii", wbfs(wii.image));
    write_file(out / "ciso" / "gamecube", ciso(gc));
    write_file(out / "gcz" / "gamecube", gcz(gc, 0x4000));
    // File names use the numeric value of the method, so renumbering the enum renames the seeds.
    for (Method m : {Method::None, Method::Purge, Method::Bzip2, Method::Lzma, Method::Lzma2}) {
        write_file(out / "wia" / ("method-" + std::to_string(static_cast<int>(m))), wia(gc, m, false));
    }
    for (Method m : {Method::None, Method::Zstd, Method::Lzma2}) {
        write_file(out / "rvz" / ("method-" + std::to_string(static_cast<int>(m))), wia(gc, m, true, 0x8000));
    }
    // One part is enough, as write_image stores an NFS input as a single hif_000000.nfs.
    write_file(out / "nfs" / "gamecube", nfs(gc).parts.at(0));
    // These seeds are bare tables, not discs, because write_image builds the disc around them. The
    // table gets one offset per tree entry, all 0x4000.
    std::vector<std::uint64_t> offsets(tiny_tree().size(), 0x4000);
    write_file(out / "fst" / "tiny", make_fst(tiny_tree(), offsets, 0));
    write_file(out / "fst" / "default",
               make_fst(default_tree(), std::vector<std::uint64_t>(default_tree().size(), 0x4000), 0));
    return 0;
}
