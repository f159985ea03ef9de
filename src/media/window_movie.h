// The window movie: one video file at a time, played by the host's video
// player (platform/video_player.h) in a rectangle of the main window over
// the game screen. The player announces its events with a message to the
// main window, whose procedure then ends the movie (g_windowMovieNotify).
#pragma once
#include <cstdint>
#include <string>

#include "media/movie_globals.h"

extern std::string g_movieFileName;  // relative to the working folder

// Result codes of PlayDirectShowMovie.
enum : int32_t {
    kMoviePlayed = 0,
    kMovieNoPath = -1,
    kMovieNoRender = -100,
    kMovieNoRun = -108,
};

// Starts the movie at `path` in the client rectangle (x, y, width, height)
// of window `owner` (a host window id), closing any movie before. The
// renderer switch is accepted and has no effect here.
int32_t PlayDirectShowMovie(int32_t owner, const std::string& path, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t volume, uint8_t useVmr9);
// Ends and frees the current movie; the main window shows the game again.
void CloseDirectShowMovie();
// Holds the movie; it stays open until closed.
int32_t StopDirectShowMovie();
// Takes the player's events: 1 when the movie completed or the user ended
// it (it is closed then), else 0.
int32_t PollDirectShowEvents();
// The movie's client rectangle; -1 without a movie.
int32_t SetDirectShowMovieRect(int32_t x, int32_t y, int32_t width, int32_t height);
// Volume 0-256 (256 full), rounded to hundredths of a decibel.
int32_t SetDirectShowVolume(int32_t volume);

// A rectangle of the game screen in client pixels of the main window at its
// presented frame (the window movie's and the Flash window's place).
MovieRect PlaceGameRect(const MovieRect& game);
// The window procedure's hooks: events, and the rectangle after a resize.
void OnWindowMovieMessage();
void ReplaceWindowMovie(double scaleX, double scaleY);
