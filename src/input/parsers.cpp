// The built-in parser table in search order.
#include <algorithm>
#include <array>
#include <mutex>

#include "input/input.h"
#include "input/ogg_demux.h"

namespace korvane {

std::vector<std::string> ffmpeg_demuxer_extensions();
void ffmpeg_fill_parser(input_parser& p, int index);

namespace {

// Extensions of the generic parser that FFmpeg's demuxers do not all report themselves.
const char* const kGenericExtensions[] = {
    "FFM",        "4XM",   "A64",    "AAX",  "ACE",    "ACT",   "ADP",   "ADS",   "ADX",   "AEA",
    "AFC",        "AIF",   "AIFC",   "AIFF", "AIX",    "AMR",   "AMV",   "APC",   "APM",   "APNG",
    "APTX",       "AQT",   "ASS",    "AST",  "AU",     "AVR",   "AVS",   "BFSTM", "BIN",   "BIT",
    "BMV",        "BRSTM", "C2",     "CAF",  "CDG",    "CDXL",  "CIN",   "DAUD",  "DAV",   "DCA",
    "DFA",        "DIF",   "DSF",    "DSS",  "DTK",    "DV",    "DVD",   "EAC3",  "EA",    "F32",
    "F64",        "FAP",   "FSB",    "FWSE", "G722",   "G723",  "G729",  "GENH",  "GSM",   "GXF",
    "H261",       "H263",  "H264",   "HCA",  "HEVC",   "IDF",   "IFF",   "ILBC",  "IPU",   "IRCAM",
    "IVF",        "IVR",   "LOAS",   "LVF",  "M4B",    "MJPEG", "MLP",   "MM",    "MMF",   "MOD",
    "MPC",        "MPC8",  "MPL2",   "MSF",  "MTAF",   "MUS",   "MVI",   "MXF",   "MXG",   "NC",
    "NIST",       "NSV",   "NUT",    "NUV",  "OMA",    "PAF",   "PJS",   "PVF",   "QCP",   "R3D",
    "RAW",        "RM",    "RMVB",   "RSD",  "RSO",    "SBC",   "SBG",   "SCC",   "SD2",   "SDR2",
    "SDS",        "SDX",   "SER",    "SF",   "SHN",    "SMK",   "SMI",   "SOL",   "SOX",   "SPDIF",
    "SRT",        "STR",   "SUP",    "SVAG", "SW",     "SWF",   "TAK",   "TED",   "THD",   "THP",
    "TIERTEXSEQ", "TMV",   "TRUEHD", "TTA",  "TTY",    "TXD",   "UB",    "UL",    "UW",    "V210",
    "VAG",        "VC1",   "VIV",    "VMD",  "VOC",    "VPK",   "VQF",   "W64",   "WAV",   "WC3",
    "WSAUD",      "WSD",   "WSVQA",  "WTV",  "WV",     "WVE",   "XA",    "XMD",   "XMV",   "XVAG",
    "XWMA",       "YOP",   "Y4M",    "ASF",  "MPEGTS", "RIFX",  "AMRNB", "AMRWB", "BRSTM", "DTSHD",
    "EC3",        "MKA",   "OGA",    "WEBA",
    // The CD drive's tracks are WAV files.
    "CDW"};

// The slots of the program's own Ogg demuxer.
constexpr int kOggDemuxer = 14;
// Both slot numbers are indexes into kRows, so they must change with it when rows are added or
// moved; otherwise the Ogg filler would be applied to another row.
constexpr int kOggVideoDemuxer = 15;

// One parser before its functions are filled in. The first extension also serves as the parser's
// name.
struct table_row {
    std::uint32_t flags;
    std::vector<std::string> extensions;
};

// Position matters twice: it is the search order, and build() hands it to ffmpeg_fill_parser as
// the index. An extension may stand in several rows, as OGG does in rows 11 and 14. The last row
// is left empty here and gets its list in build().
const table_row kRows[17] = {
    {0x04070001, {"AAC"}},
    {0x04070001, {"APE", "APL", "MAC"}},
    {0x301, {"ASF", "WMV", "WMA"}},
    {0x301, {"AVI"}},
    {0x04050001, {"AC3"}},
    {0x04050001, {"DTS"}},
    {0x1, {"FLAC", "FLA"}},
    {0x301, {"FLV"}},
    {0x301, {"MKV", "MK3D", "MKA", "MKS", "WEBM"}},
    {0x101,
     {"MOV", "MP4", "M4A", "3GP", "3G2", "MJ2", "PSP", "ISM", "ISMV", "ISMA", "F4V", "AVIF"}},
    // MPEG audio files carry ID3v2 tags at their start as often as ID3v1 at their end.
    {0x04070001, {"MP3", "MP2", "MPA", "M2A"}},
    {0x103, {"OGG", "OGA", "SPX", "OPUS", "OGM", "OGV"}},
    {0x301, {"MPG", "MPEG", "VOB", "M2V"}},
    {0x301, {"TS", "MTS", "M2TS"}},
    {0, {"OGG", "OGA", "OPUS"}},
    {0x101, {"OGM", "OGV"}},
    {0x100, {}},
};

// Flags, extensions and name are set before the fill functions run, so these receive an entry that
// already carries them.
std::array<input_parser, 17> build() {
    std::array<input_parser, 17> t;
    for (int i = 0; i < 17; ++i) {
        t[i].flags = kRows[i].flags;
        t[i].extensions = kRows[i].extensions;
        // Row 0 becomes "AAC"; row 16, with no extension of its own yet, becomes "FFmpeg".
        t[i].name = kRows[i].extensions.empty() ? "FFmpeg" : kRows[i].extensions[0];
        if (i == kOggDemuxer || i == kOggVideoDemuxer)
            ogg_fill_parser(t[i]);
        else
            ffmpeg_fill_parser(t[i], i);
    }
    // Extended only after the loop, so the generic row was named and filled while its list was
    // still empty.
    std::vector<std::string>& g = t[16].extensions;
    for (const char* e : kGenericExtensions) g.emplace_back(e);
    for (std::string& e : ffmpeg_demuxer_extensions()) g.push_back(std::move(e));
    // unique() removes only neighbouring equals, so the sort must come first. It merges the two
    // BRSTM entries above and names that FFmpeg reports as well. The comparison is case-sensitive.
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    return t;
}

}  // namespace

// Both arrays are built on the first call, which C++ guards against concurrent callers, and last
// until the program ends, so the span and its pointers stay valid after the return.
std::span<const input_parser* const> input_builtin_parsers() {
    static const std::array<input_parser, 17> table = build();
    // Must follow `table`, whose element addresses it collects in the same order.
    static const std::array<const input_parser*, 17> pointers = [] {
        std::array<const input_parser*, 17> p{};
        for (int i = 0; i < 17; ++i) p[i] = &table[i];
        return p;
    }();
    return pointers;
}

}  // namespace korvane
