// Starts the page once every part above has registered with the frame.

Frame.start();
