
simpleDetector