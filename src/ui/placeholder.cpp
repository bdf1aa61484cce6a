// The windows arrive here.
