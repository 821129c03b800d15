// equalizer
