// The default configuration file written into an empty home. Its documented copy is
// docs/KORVANE.INI; a test keeps the two equal.
#include <string_view>

namespace korvane {

// Holds the complete text of a configuration file as one constant, for code elsewhere to write out
// or parse. The view points at a string literal, so it stays valid for the whole run and nobody
// has to free it. A const at namespace scope is private to its source file by default; the extern
// declaration in front of the definition gives it external linkage, and without it other sources
// could not link to the name. Read back through ini_parse and ini_read_global, the [global] lines
// match the built-in table by key, while the lines that start with ";" stay plain comments.
extern const std::string_view kDefaultIni;
// UseVariables stands first because ini_read_global stops taking values after a line that clears
// its bit 0. Blanks between a value and its ";" belong to the value's field: a save pads the new
// value to that width, so "0" can become "100" without moving the comment. FileTypesExt,
// AudioLanguage and DriveMap hold only blanks, which apply_value ignores, leaving their built-in
// values. StartupType is 18 here but 0 in the built-in table, so deleting that line changes the
// setting. Headers count only at the start of a line, so the closing remark about [joystick] opens
// no section. The text ends at the first )ini".
const std::string_view kDefaultIni = R"ini(; Korvane configuration file.
; Lines are "Key=value"; text after ";" is a comment. Keys compare without regard to case,
; section headers must be written exactly as below. Bit masks are written in decimal.
; At a normal exit the program writes back, in place, the values marked (saved) that were
; changed while it ran (by a key, the mouse or an option); every other line is kept as it is.

[global]
UseVariables=3            ; bit 0: use the values below; bit 1: write the saved values back at exit
ProgramCntrl=0            ; 1 ask before exiting, 2 power off after exiting, 8 offer unclaimed files to every decoder, 16/32 open unclaimed entries with their associated program
Prebuffertype=66          ; read-ahead: low 4 bits mode (0 none, 2 prebuffer, 4 whole file), 16 preload the next file, 32 back buffer, 64 decode in the output timer thread
Intsoundcfg=0             ; threads: 1 decode in the output timer thread, 2 separate scheduler thread, 4/8 no threads, 16 open the command shell at start
Bufferblocks=0            ; read-ahead buffer size in blocks of 32 kilobytes (at least 4)
PlaySongCount=2147483647  ; number of songs to play before stopping
PlayRandom=0              ; (saved) 0 in order, 1 random order, 2 second random mode
PlayReplay=0              ; (saved) 0 no repeat, 1 repeat the song, 2 repeat the list
PlayControl=0             ; (saved) 1 pause at the start of every song, 2 hi-lite scan, 4 pause before the next song, 8 hi-lite scan from the middle
PlayHSstart=1:00          ; hi-lite scan: where to start in each song (h:m:s, m:s or s)
PlayHScount=0:10          ; hi-lite scan: how long to play
SeekFrames=50             ; frames per seek step of the forward and rewind keys
Outmode=2                 ; output: 1 test mode without sound, 2 sound card, 4 WAV file, 8 null output
SoundcardName=AUTO        ; output driver to use, AUTO chooses
SoundcardCfg=-1           ; output driver configuration number, -1 automatic
SoundcardFreq=0           ; output sample rate, 0 that of the input
SoundcardChan=0           ; output channels, 0 those of the input (at most 8)
SoundcardBits=0           ; output bits per sample, 0 automatic (at most 32)
SoundcardVol=-1           ; sound card master volume to set at start, -1 unchanged
SoundcardTrbl=100         ; (saved) treble, 0-200
SoundcardBass=100         ; (saved) bass, 0-200
MixerControl=1            ; mixer control word, bit 0 mixer on
SoundVolume=100           ; (saved) volume in percent, 0-700
AutoVolume=0              ; (saved) automatic volume, 0 off, 1 on
Surround=100              ; (saved) surround, 10-500
Speed=100                 ; (saved) speed, 50-999
Balance=0                 ; (saved) balance, -99 (left) to 99 (right)
Swapchan=0                ; (saved) 1 swaps the left and right channels
LoudnessVol=230           ; volume set by the loudness key
LoudnessSurr=120          ; surround set by the loudness key
LoudnessBass=130          ; bass set by the loudness key
LoudnessTrebl=150         ; treble set by the loudness key
SoundLimitVol=5           ; limiter and automatic volume: level
SoundLimitBeg=400         ; limiter and automatic volume: start
SoundLimitLen=23          ; limiter and automatic volume: length
UseCrossfade=0            ; (saved) crossfade, 0 off, 1 on
CFtype=1                  ; (saved) crossfade type: 1 fade out, 2 fade in, 3 both
CFlimit=0                 ; crossfade limit
CFpoint=120               ; crossfade point, in blocks before the end
CFoutlength=250           ; fade-out length in blocks
CFinlength=200            ; fade-in length in blocks
ChannelMode=1             ; 0 left channel only, 1 normal, 2 mixed down to one channel
CDWcontrol=1              ; CD audio drive control word
CDWspeed=0                ; CD reading speed, 0 the drive's own
Displaymode=126           ; (saved) display mode word, 0 no full-screen display
Desktopmode=0             ; (saved) desktop mode word, 0 takes DesktopmodeP or DesktopmodeC
DesktopmodeP=507          ; (saved) desktop mode of the player layout
DesktopmodeC=656511       ; (saved) desktop mode of the commander layout
TimeMode=0                ; (saved) which time the display shows, 0-3
EditSideBordr=64          ; (saved) column of the border between the two browser sides
EditorBegin=0             ; (saved) first screen row of the browser
PlayListCntrl=0           ; playlist control word: 16 the quick search jumps instead of filtering
MaxFilenames=0            ; 0 the playlists grow as needed, else entries allocated at start (512-99999999)
Preloadinfo=3             ; when entry information is loaded, 0-4
ID3ordertype=16           ; how titles are ordered and shown
SortControl=0             ; sorting control word
LoadID3tag=39             ; which tag information is read, 0 none
UseLFN=0                  ; long file name handling
VideoPlayType=1           ; video handling type, 0-6
VideoPlayCtrl=39          ; video and stream control word
DVBEPGCtrl=987424         ; digital TV programme guide control word
FileTypesExt=             ; further playable file name extensions, separated by ","
AudioLanguage=            ; preferred audio language of multi-stream inputs
PreferAudios=AC3,DTS,MP3,AAC* ; preferred audio codecs of multi-stream inputs, in order
StartupType=18            ; 2 write the tabs file at exit, 16 save all tabs with their editor state
DriveMap=                 ; drive letters beyond C:, as "D=/media/cdrom;H=/home/me"
IcecastDirectory=http://dir.xiph.org/yp.xml ; the radio station directory of the "ice:" drive

[keyboard]
; A line "KeyName=code" binds a keyboard function to another key; the code is hexadecimal,
; scan code * 256 + character, FFFF for none. Example: KeyPlayPause3=3920

[keygroups]
; A line "code=member,member,..." makes a key send up to 15 keys (hexadecimal codes).

[fastlists]
; A line "fastlist1=code,"playlist path"" loads that playlist when the key is pressed.

[mouse]
EnableMouse=1             ; 0 switches the mouse off
; MouseFuncBtn1Pri, MouseFuncBtn1Sec ... MouseFuncWheelDn: hexadecimal key codes sent
; instead of the built-in mouse actions.

; A [joystick] or [serialport] section starts joystick polling or opens ports; add one only
; when such a device is attached.
)ini";

}  // namespace korvane
